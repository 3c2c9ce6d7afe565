#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds named "simulated" come from `qkworld simulate DIR --points 4 --duration 0.1
--line-rate 50 --sensor-rate 40` (the PPS one from a 3-second drive) and are kept as they are."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def scan_bytes(type_code=16, record_size=72, pixels=2, lines=3, way=False, header=True,
               model=b"Ostrel", files=(), first_file=0, long_keys=((11333, 10), (11334, 30), (11335, 15)),
               double_keys=((23101, 0.5),), missing_record=(1,)):
    out = bytearray(b"QKSF")
    out += struct.pack("<IIIIiI", 1, type_code, type_code, record_size, 0, pixels)
    out += bytes([(1 if way else 0) | (2 if header else 0), 0, 0, 0])
    out += struct.pack("<I", len(model)) + model
    out += struct.pack("<16d", 1, 0, 0, 0.5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)
    out += struct.pack("<I", len(long_keys))
    for k, v in long_keys:
        out += struct.pack("<ii", k, v)
    out += struct.pack("<I", len(double_keys))
    for k, v in double_keys:
        out += struct.pack("<id", k, v)
    out += struct.pack("<II", len(files), first_file)
    for name, count, first in files:
        out += struct.pack("<I", len(name)) + name + struct.pack("<II", count, first)
    out += struct.pack("<I", lines)
    for i in range(lines):
        if i in missing_record:
            out += b"\0"
        else:
            rec = bytearray(max(record_size, 72))
            struct.pack_into("<IIIi", rec, 0, 0 if i < 2 else 1, 0, 1000 + 100 * i, i)
            struct.pack_into("<dd", rec, 56, 50.0, 9.0)
            out += b"\1" + rec[:record_size]
        out += struct.pack("<dddi", 0.5 * i, 12.5, 0.25, 7 + i)
        for p in range(pixels):
            out += struct.pack("<dddB", 1.0 * p, 2.0, 0.5 * i, 10 * p)
    return bytes(out)


SCANS = {
    "small": scan_bytes(),
    "empty": scan_bytes(lines=0, pixels=0, header=False, long_keys=(), double_keys=()),
    "way_enc_files": scan_bytes(way=True, model=b"Ostrel 4721 Profilermode enc",
                                files=((b"a.qks", 2, 0), (b"b.qks", 1, 2)), first_file=1),
    "short_record": scan_bytes(record_size=20, type_code=115, lines=2, missing_record=()),
    "long_record": scan_bytes(record_size=100, type_code=214, lines=2, pixels=1),
    "invalid_utf8_names": scan_bytes(model=b"\xff\xfe", files=((b"bad\xc3", 2, 0), (b"a\xef\xbf\xbd", 1, 2))),
    # the magic, then zeros: the start of an endless stream that is no scan
    "magic_then_zeros": b"QKSF" + bytes(4096),
    # a valid head that claims 2 000 000 000 lines of 1000 points, and a few bytes of them
    "claims_many_lines": scan_bytes(lines=0, pixels=1000)[:-4] + struct.pack("<I", 2000000000) + bytes(30000),
}

CONFIG = b"""<?xml version="1.0" encoding="UTF-8"?>
<qk>
  <sensors>
    <sensor>
      <sensor_id>PosXYZ</sensor_id>
      <sensor_resolution unit="mm">1</sensor_resolution>
      <sensor_use>1</sensor_use>
      <sensor_sync h="10" m="30" s="0">time</sensor_sync>
    </sensor>
    <sensor>
      <sensor:id>AngleZ</sensor:id>
      <sensor:resolution unit="deg">0.1</sensor:resolution>
      <sensor:use>1</sensor:use>
      <sensor:sync h="10" m="30" s="0.5">time</sensor:sync>
    </sensor>
    <sensor>
      <sensor_id>Flag</sensor_id>
      <sensor_resolution unit="flag"/>
      <sensor_use>true</sensor_use>
    </sensor>
    <sensorSync>
      <sensor:id>PPS</sensor:id>
      <sensor:use>1</sensor:use>
      <sensor:start>15.1</sensor:start>
      <sensor:stop>15.3</sensor:stop>
      <sensor:show>1</sensor:show>
      <sensor:useTime>0</sensor:useTime>
    </sensorSync>
  </sensors>
  <datas>
    <data id="PosXYZ">
      <s><data_sync value="15"/><data_x value="250"/><data_y value="-1e3"/><data_z value="0"/></s>
      <s><data_sync value="15.2"/><data_x value="260"/><data:x value="9"/><data_y value="nan"/></s>
      <s><data_x value="1"/></s>
      <!-- a comment is not a sample -->
    </data>
    <data id="AngleZ">
      <s><data:sync value="15"/><data:angle value="90"/></s>
      <s><data:sync value="15.2"/><data_angle value="inf"/></s>
    </data>
    <data id="Flag">
      <s><data_sync value="15"/><data_flag value="1"/></s>
    </data>
  </datas>
</qk>
"""

CONFIG_PULSE = b"""<qk><sensors><sensor><sensor_id>AngleZ</sensor_id>
<sensor_resolution unit="rad"/><sensor_sync>time</sensor_sync></sensor>
<sensorSync><sensor:id>PPS</sensor:id><sensor:start>0</sensor:start><sensor:stop>1e9</sensor:stop>
<sensor:show>1</sensor:show></sensorSync></sensors>
<datas><d id="AngleZ"><a><data_sync value="0.1"/><data_angle value="1.5707963267948966"/></a>
<a><data_sync value="0.3"/><data_angle value="-3"/></a></d></datas></qk>
"""

CONFIG_ODD = (b"\xef\xbb\xbf<?xml version='1.0'?><other><sensors><sensor><sensor_id/></sensor>"
              b"<sensor><sensor_id>PosXYZ</sensor_id></sensor></sensors><datas>text<x/></datas></other>")

# The full configuration in the plain form that is read sample by sample.
CONFIG_PLAIN = CONFIG.replace(b"      <!-- a comment is not a sample -->\n", b"")


# Sizes that once made reading slow: an element of many attributes, many sensors of one
# kind over as many blocks, and many sensors over one block.
CONFIG_ATTRIBUTES = b"<qk><sensors><sensor " + b" ".join(b'a%d="%d"' % (i, i) for i in range(100)) + b"/></sensors></qk>"


def many_sensors(sensors, blocks, samples):
    sensor = b"<sensor><sensor_id>AngleZ</sensor_id><sensor_use>1</sensor_use></sensor>"
    sample = b'<s><data_sync value="1"/><data_angle value="2"/></s>'
    block = b'<data id="AngleZ">' + sample * samples + b"</data>"
    return b"<qk><sensors>" + sensor * sensors + b"</sensors><datas>" + block * blocks + b"</datas></qk>"


CONFIGS = {"full": CONFIG, "plain": CONFIG_PLAIN, "pulse": CONFIG_PULSE, "odd": CONFIG_ODD,
           "many_attributes": CONFIG_ATTRIBUTES, "many_blocks": many_sensors(300, 300, 1),
           "one_block_many_sensors": many_sensors(300, 1, 300),
           "latin1": b"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><qk>\xe4\xf6<!-- c --></qk>",
           "empty": b""}

PPS = {
    "lf": b"1500 50.25 9.75 120\n2500 50.26 9.76 121\n",
    "crlf": b"1500 50.25 9.75 120\r\n\r\n2500  50.26 9.76 121 7 8\r\n",
    "odd": b"time lat lon x\n1\t2\t3\t4\n1e3 -0x1p3 nan inf\r1 2 3 4\n" + b"9" * 300 + b" 1 2 3\n",
    "short": b"1 2 3\n",
}


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    for name, data in SCANS.items():
        write("scan", name, data)
    for name, data in CONFIGS.items():
        write("sensors", name, data)
    for name, data in PPS.items():
        write("pps", name, data)
    pairs = {"full_small": (CONFIG, SCANS["small"]), "pulse_way": (CONFIG_PULSE, SCANS["way_enc_files"]),
             "odd_short": (CONFIG_ODD, SCANS["short_record"]), "none_empty": (b"", SCANS["empty"])}
    for name, (config, scan) in pairs.items():
        write("chain", name, struct.pack("<I", len(config)) + config + scan)


if __name__ == "__main__":
    main()
