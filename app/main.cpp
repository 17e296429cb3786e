/*
 * Passes the process arguments to main_::main_entry and returns its result as the exit status.
 */
#include "app/uygulama.hpp"

int main(int argc, char** argv) { return main_::main_entry(argc, argv); }
