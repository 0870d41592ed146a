/* A host built against an installed tree: asks two questions of the
 * installed library over the installed stand-ins and sample data store. */
#include <kro_sm_tavik.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    int32_t status = -2;
    char *envelope = DataStoreReady(&status);
    if (envelope == NULL || status != 0) {
        fprintf(stderr, "consumer: no answer to ready (status %d)\n", (int)status);
        return 1;
    }
    printf("%s\n", envelope);
    freeMem(envelope);
    status = -2;
    const int32_t thermal = GetSmartThermalShutdownStatus(&status);
    printf("thermal %d\n", (int)thermal);
    return status == 0 ? 0 : 1;
}
