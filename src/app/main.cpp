/*
 * Hands the process arguments to `qm::run` and exits with its status.
 */
#include "lib/app.h"

int main(int argc, char** argv) { return qm::run(argc, argv); }
