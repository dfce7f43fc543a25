// PoCL and the LLVM it compiles kernels with keep allocations for the life
// of the process (compiler state, device tables) and never free them; the
// leak check at exit would report them in every test that touches OpenCL.
// Only allocations made inside those two libraries are left out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpocl.so\nleak:libLLVM-15.so\n"; }
