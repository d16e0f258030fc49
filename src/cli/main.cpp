/*
 * Runs the command line with the site's engine maker and returns its status.
 */
#include "cli/CliMain.h"

int main(int argc, char *argv[])
{
    return cli_main(argc, argv, &CliRunner::make_site_engine);
}
