/*
 * Hands the command line to runCommand, whose return value becomes the process's exit status.
 */
#include "ServerCommand.h"

int main(int argc, char** argv) { return prane::server::runCommand(argc, argv); }
