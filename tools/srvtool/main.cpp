// srvtool: the transfer service's development CLI.
#include "tools/cli/cli_main.h"

int main(int argc, char** argv) { return cli::runMain("srvtool", argc, argv); }
