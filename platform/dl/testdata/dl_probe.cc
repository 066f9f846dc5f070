// A module for the loader-call tests: one exported function with a known answer.
extern "C" __attribute__((visibility("default"))) int varkon_probe_value() { return 42; }
