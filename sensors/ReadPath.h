#pragma once
// Which way ReadSensors reads a sensor configuration; for tests that compare the two.

#include <cstdint>

namespace sensors_detail {

// On (the default), a plain configuration is read sample by sample without the whole
// document in memory; off, every configuration is read as one document.
void setPlainReading(bool on);
bool plainReading();
// How many configurations were read sample by sample so far, in this process.
std::uint64_t plainReads();
void notePlainRead();

}  // namespace sensors_detail
