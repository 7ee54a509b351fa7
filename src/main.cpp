#include "app/QuorvelMain.h"

int main(int argc, char** argv) { return quorvel::QuorvelMain::main(argc, argv); }
