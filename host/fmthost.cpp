// STUB: replaced by the real command-line host.
#include <cstdio>
int main() { std::puts("fmthost: not built yet"); return 7; }
