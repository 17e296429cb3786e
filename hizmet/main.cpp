#include "hizmet/program.hpp"

int main(int argc, char** argv) { return zeltrix_hizmet::ana(argc, argv); }
