# The debug log's lines for the viewer's benchmarks, in the library's own
# format: awk -v bytes=N -v t=FIRST_SECOND -v seed=S [-v word=W] -f log_lines.awk
# writes about N bytes of lines from five threads, about half a second apart,
# 2 % of the messages of two lines; with word, one line in 1,000 holds it.
# The last line's second goes to standard error.
BEGIN {
    srand(seed)
    split("B7D1A6C0 B7D1A6C1 A0F3D9E4 91C2B700 91C2B7FF", threads, " ")
    split("GetObjectList:pRespList is larger than expected|" \
          "tavikctl list vdisk: status 0, 274 characters|" \
          "GetSingleObject: object %d not in the data store|" \
          "GetAssociated pdisk %d: 2 objects, 611 characters|" \
          "GetSmartThermalShutdownStatus: CurrentMethodMask 0000000000000000000000000000010000000000, status 1|" \
          "DataStoreReady: state ready, version 4.2.1", messages, "|")
    while (written < bytes) {
        t += int(rand() * 2)
        n++
        if (word != "" && n % 1000 == 0)
            message = "vdisk %d: " word " to the partner controller begun"
        else
            message = messages[1 + int(rand() * 6)]
        line = sprintf("(T:%s)[%s:000] " message, threads[1 + int(rand() * 5)],
                       strftime("%m-%d %H:%M:%S", t), int(rand() * 1000))
        if (rand() < 0.02) line = line "\n  continued: the answer was " int(rand() * 100000) " bytes"
        print line
        written += length(line) + 1
    }
    print t > "/dev/stderr"
}
