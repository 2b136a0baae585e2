// The check's own test: compiled with contraction allowed, this multiply and
// add become one fused instruction, which the check must report.
float FusedControl(float a, float b, float c) { return a * b + c; }
