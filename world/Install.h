#pragma once
// DynamicInstall with the way the sensor configuration is read chosen (for tests
// that compare the two); not exported.

class DynamicWorld;
class QKSLinebyline;

__attribute__((visibility("hidden"))) DynamicWorld* installWorld(QKSLinebyline* reader, bool logging,
                                                                 bool sampleBySample);
