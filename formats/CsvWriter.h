#pragma once
// CSV points: line,pixel,x,y,z,red,green,blue, one row per point; and the rows of any
// table written as text.

#include <initializer_list>
#include <string_view>

#include "formats/PointWriter.h"
#include "output/ByteSink.h"

namespace qkcli {

// Rows of a table as text: fields parted by the separator (',' in CSV), each row ended
// by LF, integers in decimal and reals in the shortest form that reads back the same.
class TableRows {
public:
    explicit TableRows(ByteSink& out, char separator = ',') : out_(out), separator_(separator) {}
    // A row as it is, such as the header row of names.
    void text(std::string_view row) {
        out_.put(row);
        out_.put('\n');
    }
    // A row of an integer, then reals.
    void row(long long first, std::initializer_list<double> reals);
    // A row field by field: each field, then endRow.
    void integer(long long value) {
        beforeField();
        out_.putInt(value);
    }
    void real(double value) {
        beforeField();
        out_.putReal(value);
    }
    void word(std::string_view value) {
        beforeField();
        out_.put(value);
    }
    void endRow() {
        out_.put('\n');
        fields_ = 0;
    }

private:
    void beforeField() {
        if (fields_++ > 0) out_.put(separator_);
    }
    ByteSink& out_;
    char separator_;
    int fields_ = 0;
};

class CsvWriter : public PointWriter {
public:
    explicit CsvWriter(ByteSink& out) : out_(out) {}
    void begin(std::uint64_t points) override;
    void writeLine(int line, const ScanPoint* points, int count) override;
    std::unique_ptr<PointWriter> forRange(ByteSink& sink) const override;
    void appendRange(PointWriter&, const char* bytes, std::size_t size) override { out_.write(bytes, size); }

private:
    ByteSink& out_;
};

}  // namespace qkcli
