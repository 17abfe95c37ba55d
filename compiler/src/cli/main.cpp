// The kvorc executable: everything happens in kvor::runKvorc.
#include "cli/entry.h"

int main(int argc, char** argv) { return kvor::runKvorc(argc, argv); }
