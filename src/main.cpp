/*
 * Hands the command line to ProcessEntry::main and returns its result as exit status.
 */
#include "app/ProcessEntry.h"

int main(int argc, char** argv) { return quorvel::ProcessEntry::main(argc, argv); }
