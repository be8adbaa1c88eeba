/*
 * Enters the program: vz::run's result becomes the process exit status.
 */
#include "lib/run.hpp"

int main() { return vz::run(); }
