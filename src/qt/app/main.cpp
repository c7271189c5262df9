// The program.
#include "qt/app/program.h"

int main(int argc, char** argv) { return qv::run_program(argc, argv); }
