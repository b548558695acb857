// srvtool: the transfer service's development CLI (folder database, settings documents, live-log
// viewer, gate, timing record).
#include "tools/cli/cli_main.h"

int main(int argc, char** argv) { return cli::runMain("srvtool", argc, argv); }
