/* The public header as the oldest C a host may compile it with (-std=c89 -pedantic -Werror). */
#include "include/talvarine_scan.h"

int talvarine_header_c89(void);
int talvarine_header_c89(void)
{
    tscan_open_fn open = 0;
    return TSCAN_API_VERSION + (open != 0);
}
