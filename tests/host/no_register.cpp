// A library that a page could name but that registers nothing: it lacks the registration
// function, so creating any of its classes must fail cleanly.
extern "C" __attribute__((visibility("default"))) int tarn_probe_unrelated() {
  return 1;
}
