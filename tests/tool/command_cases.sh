#!/usr/bin/env bash
# End-to-end cases of the built tavikctl, as tables: command_cases.sh GROUP
# GROUP: answers, bad_input, log, logview, logtime, terminal, follow, demo.
# Environment: TAVIKCTL (the tool), FIXTURES (the fixture libraries), LIBDIR
# (the build's lib/), SAMPLE (the sample data store's sources), VERSION,
# SANITIZED (1: preloaded fixtures are skipped, the sanitizers' run times must
# come first).
set -uo pipefail

group=$1
tool=$TAVIKCTL
sample=$SAMPLE
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v xmllint >/dev/null || { echo "xmllint is missing (Debian package libxml2-utils)"; exit 1; }

prefix_re='^\(T:[0-9A-F]{8}\)\[[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:000\] '
# shellcheck source=../support/tool_harness.sh
source "$(dirname "$0")/../support/tool_harness.sh"

envelope() { printf '<ROOT>%s</ROOT>' "$(cat "$sample/$1")"; }

# A store of awkward answers.
store=$work/store
mkdir -p "$store/report" "$store/get"
printf '<a x="1 &gt; 0" y='"'"'/>'"'"'><b/><!-- note --><c><![CDATA[<raw/>]]></c><d>t &amp; u</d></a><e></e>' \
    >"$store/report/rich.xml"
printf '<a><b></a>' >"$store/report/broken.xml"
printf '' >"$store/ready.xml"
head -c 1048573 /dev/zero | tr '\0' x >"$store/report/largest.xml"
head -c 1048574 /dev/zero | tr '\0' x >"$store/report/big.xml"
printf '<A> lead<B>1</B>trail </A><X><Y/><!-- c --><Z a="1">\n</Z></X>' >"$store/report/mixed.xml"
{ for ((i = 0; i < 100000; i++)); do printf '<a>'; done; for ((i = 0; i < 100000; i++)); do printf '</a>'; done; } \
    >"$store/report/deep.xml"
printf '<!DOCTYPE a><a/>' >"$store/report/doctype.xml"
mask() { mkdir -p "$work/$1/report" && printf '<S><CurrentMethodMask>%s</CurrentMethodMask></S>' "$2" >"$work/$1/report/storage.xml"; }
z29=00000000000000000000000000000

answers() {
    #      code stream text                                             command line
    expect 0 out= "$(envelope ready.xml)"                               -- ready
    expect 0 out= "$(envelope report/vdisk.xml)"                        -- list vdisk
    expect 0 out= "$(envelope report/pdisk.xml)"                        -- list pdisk
    expect 0 out= "$(envelope report/storage.xml)"                      -- list storage
    expect 0 out= "$(envelope getassoc/pdisk/10.xml)"                   -- assoc pdisk 10
    expect 0 out= "$(envelope getassoc/vdisk/1.xml)"                    -- assoc vdisk 1
    expect 0 out= "$(envelope getassoc/pdisk/11/GetObjCount.xml)"       -- count pdisk 11
    expect 0 out= "$(envelope get/23.xml)"                              -- get 23
    expect 0 out= "$(envelope get/23.xml)"                              -- get 00023
    expect 0 out= "$(envelope get/1.xml)"                               -- --store "$sample" get 1
    expect 0 out= "$(envelope get/1.xml)"    TAVIK_DATASTORE_DIR="$sample" -- get 1
    expect 0 out= 1                                                     -- thermal
    expect 1 err 'get 99: no answer from the data store (status -1)'    -- get 99
    expect 1 err 'get 0: no answer'                                     -- get 0
    expect 1 err 'get 4294967295: no answer'                            -- get 4294967295
    expect 1 err 'list nosuch: no answer'                               -- list nosuch
    expect 1 err 'list ../ready: no answer'                             -- list ../ready
    expect 1 err 'count pdisk 20: no answer'                            -- count pdisk 20
    expect 1 err 'thermal: no answer from the data store (status -1)'   -- --store "$store" thermal
    expect 0 out= '<ROOT></ROOT>'                                       -- --store "$store" ready
    expect 0 out= '<ROOT></ROOT>'                                       -- --store "$store" list big
    expect 0 out= "<ROOT>$(cat "$store/report/largest.xml")</ROOT>"     -- --store "$store" list largest

    # The thermal status from positions 29 and 30 of the mask.
    mask t3 "${z29}00"; mask t2 "${z29}01"; mask t1 "${z29}10"; mask t0 "${z29}11"
    mask tx "${z29}0x"; mask short "${z29}0"; mask none ""
    for c in t3:3 t2:2 t1:1 t0:0 tx:0 short:0 none:0; do
        expect 0 out= "${c#*:}" -- --store "$work/${c%:*}" thermal
    done

    # --pretty keeps every character but the blanks it adds between elements.
    for q in ready "list vdisk" "list pdisk" "assoc pdisk 11" "count pdisk 1" "get 20" "--store $store list rich"; do
        # shellcheck disable=SC2086
        expect 0 out '<ROOT>' -- --pretty $q || continue
        local raw pretty
        pretty=$(sed 's/^ *//' "$work/out" | tr -d '\n')
        # shellcheck disable=SC2086
        run -- $q
        raw=$(cat "$work/out")
        [[ $pretty == "$raw" ]] || fail "--pretty changed the answer of $q"
    done
    expect 0 out= $'<ROOT>\n  <DataStoreStatus>\n    <State>ready</State>\n    <Version>4.2.1</Version>\n  </DataStoreStatus>\n</ROOT>' \
        -- ready --pretty
    expect 0 out '  <c><![CDATA[<raw/>]]></c>'                            -- --pretty --store "$store" list rich
    expect 0 out= '<ROOT></ROOT>'                                         -- --pretty --store "$store" ready
    # Mixed content keeps its blanks; an element with any text stays as written.
    expect 0 out= $'<ROOT>\n  <A> lead<B>1</B>trail </A>\n  <X>\n    <Y/>\n    <!-- c -->\n    <Z a="1">\n</Z>\n  </X>\n</ROOT>' \
        -- --pretty --store "$store" list mixed
    # 100,000 levels: indented to depth 64, the rest as written on that line.
    xml_check=0  # deeper than xmllint goes
    expect 0 out '<ROOT>'                                                 -- --pretty --store "$store" list deep
    xml_check=1
    case_line="--pretty of 100,000 levels"
    [[ $(wc -l <"$work/out") == 127 && $(sed -n 64p "$work/out") == "$(printf '%126s' '')<a><a><a>"* &&
        $(wc -c <"$work/out") -lt 720000 ]] || fail "$(wc -lc <"$work/out") lines, bytes"
    pretty=$(sed 's/^ *//' "$work/out" | tr -d '\n')
    [[ $pretty == "<ROOT>$(cat "$store/report/deep.xml")</ROOT>" ]] || fail "--pretty changed the deep answer"
    xml_check=0
    expect 0 out= '<ROOT><!DOCTYPE a><a/></ROOT>'                         -- --pretty --store "$store" list doctype
    xml_check=1
    xml_check=0
    expect 0 out= '<ROOT><a><b></a></ROOT>'                               -- --pretty --store "$store" list broken
    xml_check=1

    # tag TAG FILE: the text of one tag through the XML support.
    expect 0 out= ready                                                   -- tag State "$sample/ready.xml"
    expect 0 out= 0000000000000000000000000000010000000000                -- tag CurrentMethodMask "$sample/report/storage.xml"
    expect 0 out= 't & u'                                                 -- tag d "$store/report/rich.xml"
    expect 0 out= '<raw/>'                                                -- tag c "$store/report/rich.xml"
    input=$sample/get/23.xml
    expect 0 out= failed                                                  -- tag Status -
    input=/dev/null
    expect 1 err "tag Nope $sample/ready.xml: no value"                   -- tag Nope "$sample/ready.xml"
    expect 1 err "tag b $store/report/broken.xml: no value"               -- tag b "$store/report/broken.xml"
    # tag reads 64 MiB at most: a larger file is refused from its size, a
    # stream once it passes the limit.
    truncate -s 67108864 "$work/64mib.xml"; truncate -s 67108865 "$work/over.xml"
    expect 1 err 'no value'                                               -- tag State "$work/64mib.xml"
    expect 3 err "$work/over.xml is larger than 64 MiB, the most tag reads" -- tag State "$work/over.xml"
    expect 3 err '/dev/zero is larger than 64 MiB, the most tag reads'    -- tag State /dev/zero
    expect 3 err "cannot read $work/none.xml: No such file or directory"  -- tag State "$work/none.xml"
    expect 3 err "cannot read $work: Is a directory"                      -- tag State "$work"

    expect 0 out 'usage: tavikctl [OPTIONS] COMMAND'                      -- --help
    case_line="tavikctl --help within 80 columns"
    [[ -z $(awk 'length > 80 && !/^(Here the library is|and the sample data store) \//' "$work/out") ]] ||
        fail "wider than 80 columns: $(awk 'length > 80' "$work/out")"
    # The manual has every command, option and exit status that --help names,
    # and the settings the tool and the stand-ins read.
    case_line="the manual and --help"
    local manual word
    manual=$(dirname "$0")/../../tools/tavikctl/tavikctl.1
    for word in $(grep -o -- '--[a-z]*' "$work/out" | sort -u); do
        grep -qF -- "${word//-/\\-}" "$manual" || fail "the manual lacks $word"
    done
    for word in $(sed -n '/^Commands:/,/^$/s/^  \([a-z]*\) .*/\1/p' "$work/out"); do
        grep -Eq "^\.B[IR]? $word( |\$)" "$manual" || fail "the manual lacks the command $word"
    done
    for word in $(sed -n '/^Exit codes:/,$s/^\(Exit codes:\)\{0,1\} *\([0-9][0-9]*\) .*/\2/p' "$work/out"); do
        grep -qx "\.B $word" "$manual" || fail "the manual lacks exit status $word"
    done
    [[ $(sed -n '/^Exit codes:/,$p' "$work/out" | grep -cE '^(Exit codes: |  )[0-9]+ ') -ge 5 ]] ||
        fail "--help lists fewer than five exit statuses"
    for word in TAVIK_DATASTORE_DIR TAVIK_LOGGING_DIR TMPDIR; do
        sed -n '/^\.SH ENVIRONMENT/,/^\.SH FILES/p' "$manual" | grep -qx "\.B $word" || fail "the manual lacks $word"
    done
    expect 0 out 'Exit codes: 0 answered'                                 -- -h
    # log's own usage, also with its options and operand beside -h.
    local args
    for args in "log -h" "log --help" "log -f --grep x -h DIR"; do
        # shellcheck disable=SC2086
        expect 0 out 'usage: tavikctl log [OPTIONS] [DIR|FILE]'           -- $args || continue
        case_line="tavikctl $args: the options of log, within 80 columns"
        grep -q -- '--zone TZ' "$work/out" && ! grep -q -- '--store' "$work/out" &&
            [[ -z $(awk 'length > 80' "$work/out") ]] || fail "not the usage of log"
    done
    # ship's own usage describes each of its options, as the manual does.
    for args in "ship --help" "--help ship" "ship -h --to x DIR"; do
        # shellcheck disable=SC2086
        expect 0 out 'usage: tavikctl ship --to URL'                       -- $args || continue
        case_line="tavikctl $args: ship's options, in the manual, within 80 columns"
        [[ -z $(awk 'length > 80' "$work/out") ]] || fail "wider than 80 columns"
        grep -q -- '--behind SECONDS' "$work/out" || fail "not the usage of ship"
        for word in $(grep -o -- '--[a-z]*' "$work/out" | sort -u); do
            grep -qF -- "${word//-/\\-}" "$manual" || fail "the manual lacks ship's $word"
        done
    done
    expect 0 out= "tavikctl $VERSION"                                     -- --version
}

bad_input() {
    #      code stream text                                               command line
    expect 2 err 'no command given (try tavikctl --help)'                 --
    expect 2 err 'no command given'                                       -- --pretty
    expect 2 err "unknown command 'frob' (try tavikctl --help)"           -- frob
    expect 2 err "unknown command 'READY'"                                -- READY
    expect 2 err "unknown option '--frob'"                                -- --frob ready
    expect 2 err "unknown option '--stores'"                              -- --stores "$sample" ready
    expect 2 err 'option --store needs a value'                           -- ready --store
    expect 2 err 'option --log needs a value'                             -- ready --log
    expect 2 err 'option --lib needs a non-empty value'                   -- --lib= ready
    expect 2 err 'option --store needs a non-empty value'                 -- --store '' ready
    expect 2 err "ready: unexpected operand 'now' (usage: tavikctl ready)" -- ready now
    expect 2 err 'thermal: unexpected operand'                            -- thermal 1
    expect 2 err 'demo: unexpected operand'                               -- demo x
    expect 2 err 'list: missing operand (usage: tavikctl list SELECTOR)'  -- list
    expect 2 err "list: unexpected operand 'pdisk'"                       -- list vdisk pdisk
    expect 2 err 'assoc: missing operand (usage: tavikctl assoc SELECTOR ID)' -- assoc pdisk
    expect 2 err 'count: missing operand'                                 -- count
    expect 2 err "get: unexpected operand '2' (usage: tavikctl get ID)"   -- get 1 2
    expect 2 err 'tag: missing operand (usage: tavikctl tag TAG FILE)'    -- tag State
    expect 2 err 'rotate: missing operand (usage: tavikctl rotate PATH [COUNT])' -- rotate
    expect 2 err "rotate: unexpected operand '9'"                         -- rotate "$work/p" 8 9
    # A usage error comes before the library is looked at.
    expect 2 err 'ID must be'                                             -- --lib /nonexistent get x
    expect 2 err "unknown option '-x'"                                    -- -x ready
    expect 2 err "--help stands alone: unexpected operand 'ready'"        -- --help ready
    expect 2 err "--version stands alone: unexpected operand 'x'"         -- x --version
    expect 2 err 'option --follow belongs to the log command'             -- ready --follow
    expect 2 err 'option --grep belongs to the log command'               -- --grep x get 1
    expect 2 err 'log: --follow and --stats do not go together'           -- log --follow --stats
    expect 2 err 'option --pretty does not go with the log command'       -- log --pretty
    expect 2 err 'option --store does not go with the log command'        -- --store "$sample" log
    expect 2 err "log: unexpected operand 'b'"                            -- log a b
    expect 2 err 'option --thread needs a non-empty value'                -- log --thread ''
    for bad in 1234567 123456789 0000000g; do
        expect 2 err "--thread takes the eight hex digits of the prefix, not '$bad'" -- log --thread "$bad" "$work"
    done
    # Impossible dates and times, and forms the window does not take.
    for bad in '02-30 00:00:00' '13-01 00:00:00' '00-01 00:00:00' '12-32 00:00:00' '04-31 12:00' '12-31 24:00:00' \
        '12-31 09:60:00' '12-31 09:00:60' '24:00' '24:00:00' '9:00' '2027-02-29' '2026-12-31 ' '12-31T09:00:00' \
        '1-31 09:00:00' '12-31 09:00:00:000' '12-31' -15 -15w +1h tomorrow @ @x '5 weeks ago' '2 hours' \
        '23:00+25:00' '2026-12-31+01:00'; do
        expect 2 err "--since takes a time such as '2026-12-31 23:00', '12-31 23:00:00', '23:00', 'today', '-2h', '2 hours ago', '@1798758000' or '23:00+01:00', not '$bad'" \
            -- log --since "$bad"
    done
    expect 2 err "--until takes a time such as"                           -- log --until x
    # The window is read once the zone is known, wherever --zone stands.
    expect 2 err "--until takes a time such as"                           -- log --until x --zone UTC
    expect 2 err "--zone takes a zone such as Europe/Berlin, UTC, +01:00 or CET-1CEST,M3.5.0,M10.5.0/3, not 'Nowhere/Else'" \
        -- log --zone Nowhere/Else
    expect 2 err "--zone takes a zone such as"                            -- log --zone +24:00
    expect 2 err 'option --zone needs a non-empty value'                  -- log --zone ''
    expect 2 err "--regex: bad pattern 'a(': Unmatched ( or \\("            -- log --regex 'a('
    expect 2 err "--regex: bad pattern '[z-a]': Invalid range end"        -- log -i --regex x --regex '[z-a]'
    expect 2 err 'option --regex belongs to the log command'              -- --regex x ready
    expect 2 err 'option --ignore-case belongs to the log command'        -- -i ready
    expect 2 err 'option --raw belongs to the log command'                -- get 1 --raw
    expect 2 err 'option --utc belongs to the log command'                -- --utc thermal
    expect 2 err "log: the window is empty: --since '-1h' is later than --until '-2h'" -- log --since -1h --until -2h
    expect 2 err "log: the window is empty: --since 'today' is later than --until 'yesterday'" -- log --until yesterday --since today
    for bad in -1 x 1000000001 10k; do
        expect 2 err "-n takes a number of lines from 0 to 1000000000 or all, not '$bad'" -- log -n "$bad"
    done
    expect 2 err 'log: -n and --stats do not go together'                 -- log -n 5 --stats
    expect 2 err 'option --lines belongs to the log command'              -- ready -n 1
    expect 2 err 'option --follow belongs to the log command'             -- -f ready
    expect 2 err 'option --force goes with --log only'                    -- --force ready
    expect 2 err 'option --log does not go with the log command'          -- --log "$work" --force log
    expect 2 err 'option --pretty does not go with the ship command'      -- --pretty ship --schema
    expect 2 err 'option --follow belongs to the log command'             -- ship -f --to x "$work"
    expect 2 err "ship: unknown option '--frob' (try tavikctl ship --help)" -- ship --frob
    expect 2 err 'ship: --to URL is needed (try tavikctl ship --help)'    -- ship "$work"
    # Whatever is echoed stays on one line.
    expect 2 err "ID must be a decimal number from 0 to 4294967295, not '1\n2'" -- get $'1\n2'
    expect 2 err "unknown command 'a\tb\x01\x7f' (try tavikctl --help)"  -- $'a\tb\x01\x7f'
    expect 1 err 'list a\rb: no answer from the data store'               -- list $'a\rb'

    local bad
    for bad in -1 +1 ' 1' '1 ' 12a 0x10 1.0 '' 4294967296 18446744073709551617 99999999999999999999999; do
        expect 2 err "ID must be a decimal number from 0 to 4294967295, not '$bad'" -- get "$bad"
    done
    expect 2 err "ID must be a decimal number from 0 to 4294967295, not '-5'"   -- assoc pdisk -5
    expect 2 err "ID must be a decimal number from 0 to 4294967295, not '1e3'"  -- count pdisk 1e3
    for bad in 256 1000 -1 x ''; do
        expect 2 err "COUNT must be a decimal number from 0 to 255, not '$bad'" -- rotate "$work/p" "$bad"
    done

    # The environment: store, library, platform, memory, log, output.
    expect 3 err 'data store folder not found: /nonexistent'              -- --store /nonexistent ready
    expect 3 err 'data store folder not found: /nonexistent (from TAVIK_DATASTORE_DIR)' \
        TAVIK_DATASTORE_DIR=/nonexistent -- ready
    expect 3 err "data store folder not found: $sample/ready.xml"         -- --store "$sample/ready.xml" ready
    expect 3 err 'cannot load the library: /nonexistent/libkro_sm_tavik.so: cannot open shared object file' \
        -- --lib /nonexistent/libkro_sm_tavik.so ready
    printf 'not a shared library, only text long enough for an ELF header or two\n' >"$work/text.so"
    expect 3 err "cannot load the library: $work/text.so: invalid ELF header" -- --lib "$work/text.so" ready
    expect 3 err "missing export DataStoreReady in $LIBDIR/libstandin_services.so" \
        -- --lib "$LIBDIR/libstandin_services.so" ready
    expect 3 err "missing export DebugEnabled in $FIXTURES/libpartial_library.so" \
        -- --lib "$FIXTURES/libpartial_library.so" ready
    # The stand-ins come from the library's folder, else from the tool's.
    mkdir -p "$work/alone" "$work/badplatform"
    cp "$LIBDIR/libkro_sm_tavik.so" "$work/alone/"
    cp "$LIBDIR"/lib*.so "$work/badplatform/"
    cp "$work/text.so" "$work/badplatform/libstandin_xmlsup.so"
    expect 0 out= "$(envelope ready.xml)"                                 -- --lib "$work/alone/libkro_sm_tavik.so" ready
    expect 3 err "cannot load the platform stand-in: $work/badplatform/libstandin_xmlsup.so: invalid ELF header" \
        -- --lib "$work/badplatform/libkro_sm_tavik.so" ready
    expect 3 err 'list vdisk: no memory for the envelope (null result, status 0)' \
        LD_PRELOAD="$FIXTURES/libno_envelope_memory.so" -- list vdisk
    expect 3 err 'no memory for the generation names (status 272)' \
        LD_PRELOAD="$FIXTURES/libno_platform_memory.so" -- rotate "$work/p"
    expect 3 err 'no memory for the debug log' \
        LD_PRELOAD="$FIXTURES/libno_platform_memory.so" -- --log "$work" ready
    expect 3 err "cannot switch the debug log on in '/nonexistent' (log file '/nonexistent//zalmsnmp.log')" \
        -- --log /nonexistent ready

    case_line="tavikctl ready >/dev/full"
    cases=$((cases + 1))
    "$tool" ready >/dev/full 2>"$work/err"
    code=$?
    [[ $code == 3 ]] || fail "exit code $code, expected 3"
    grep -qF 'tavikctl: cannot write to standard output: No space left on device' "$work/err" ||
        fail "no message about the full device"

    # A reader that goes away: SIGPIPE, quietly (141 in the shell).
    case_line="tavikctl list largest | head -c 1"
    cases=$((cases + 1))
    "$tool" --store "$store" list largest 2>"$work/err" | head -c 1 >/dev/null
    code=${PIPESTATUS[0]}
    [[ $code == 141 && ! -s $work/err ]] || fail "exit code $code, expected 141 and nothing on standard error"
}

log() {
    # Switching the log on empties its file: a log that is not empty is
    # refused, and kept, unless --force; an empty one is no history.
    mkdir -p "$work/log1"
    echo "old content" >"$work/log1/zalmsnmp.log"
    expect 3 err "--log: $work/log1//zalmsnmp.log holds 12 bytes of log, which switching the log on would empty (--force to do so)" \
        -- --log "$work/log1" list vdisk
    expect 3 err "--log: $work/log1//zalmsnmp.log holds 12 bytes"          -- --log "$work/log1" demo
    [[ $(cat "$work/log1/zalmsnmp.log") == "old content" ]] || fail "the refused log changed"
    # Every question leaves one line.
    expect 0 err "tavikctl: debug log: $work/log1//zalmsnmp.log"          -- --log "$work/log1" --force list vdisk
    case_line="the log of list vdisk"
    grep -Eq "${prefix_re}tavikctl list vdisk: status 0, 274 characters\$" "$work/log1/zalmsnmp.log" &&
        [[ $(wc -l <"$work/log1/zalmsnmp.log") == 1 ]] || fail "log: $(cat "$work/log1/zalmsnmp.log")"
    : >"$work/log1/zalmsnmp.log"
    expect 1 err 'get 99: no answer'                                      -- --log "$work/log1" get 99
    grep -Eq "${prefix_re}tavikctl get 99: status -1, no envelope\$" "$work/log1/zalmsnmp.log" ||
        fail "log: $(cat "$work/log1/zalmsnmp.log")"

    # An answer too large for the envelope: the library's own line, once, ended once.
    mkdir -p "$work/log2"
    expect 0 out= '<ROOT></ROOT>'                                         -- --log "$work/log2/" --store "$store" list big
    case_line="the log of list big"
    [[ $(wc -l <"$work/log2/zalmsnmp.log") == 2 ]] || fail "log: $(cat "$work/log2/zalmsnmp.log")"
    grep -Eq "${prefix_re}GetObjectList:pRespList is larger than expected\$" "$work/log2/zalmsnmp.log" ||
        fail "log: $(cat "$work/log2/zalmsnmp.log")"

    # The empty text selects the platform's logging directory.
    mkdir -p "$work/log3"
    expect 0 err "tavikctl: debug log: $work/log3/zalmsnmp.log"           TAVIK_LOGGING_DIR="$work/log3" -- --log '' thermal
    grep -Eq "${prefix_re}tavikctl thermal: status 0, result 1\$" "$work/log3/zalmsnmp.log" ||
        fail "log: $(cat "$work/log3/zalmsnmp.log")"

    # rotate: generations move up by one, gaps with them.
    local r=$work/rot
    mkdir -p "$r"
    echo log >"$r/p"; echo one >"$r/p.1"; echo three >"$r/p.3"
    expect 0 out= 0                                                       -- rotate "$r/p"
    case_line="rotate with generations 1 and 3"
    [[ ! -e $r/p && $(cat "$r/p.1") == log && $(cat "$r/p.2") == one && ! -e $r/p.3 && $(cat "$r/p.4") == three ]] ||
        fail "files: $(cd "$r" && grep -r . | tr '\n' ' ')"
    expect 0 out= 0                                                       -- rotate "$r/p" 0
    [[ -e $r/p.1 && -e $r/p.2 && -e $r/p.4 && ! -e $r/p.5 ]] || fail "COUNT 0 touched files"
    expect 0 out= 0                                                       -- rotate "$r/p" 2
    case_line="rotate with COUNT 2"
    [[ ! -e $r/p.1 && $(cat "$r/p.2") == log && $(cat "$r/p.4") == three ]] || fail "files: $(ls "$r")"
    echo new >"$r/q"
    expect 0 out= 0                                                       -- rotate "$r/q" 255
    [[ $(cat "$r/q.1") == new ]] || fail "COUNT 255 did not move q"
    # A rename that cannot be done: generation 1 is a folder that holds a file.
    echo log >"$r/s"; mkdir -p "$r/s.1"; echo x >"$r/s.1/x"
    expect 1 err "rotate $r/s 1: the path is empty or a rename failed (status -1)" -- rotate "$r/s" 1
    [[ $(cat "$r/s") == log ]] || fail "the log was lost"
    expect 1 err "rotate : the path is empty or a rename failed (status -1)" -- rotate ''
}

# A log line as the library writes it: P THREAD "MM-DD hh:mm:ss" TEXT
P() { printf '(T:%s)[%s:000] %s\n' "$1" "$2" "$3"; }

logview() {
    # A folder with gaps (4 to 7 missing), an empty generation, a host's lines
    # and a torn last line.
    local d=$work/lv
    mkdir -p "$d"
    P 0000000A '12-30 23:59:59' old >"$d/zalmsnmp.log.8"
    { P 0000000B '12-31 09:00:00' three; printf 'host text\n'; } >"$d/zalmsnmp.log.3"
    : >"$d/zalmsnmp.log.2"
    { P 0000000A '12-31 09:30:00' one; printf '(T:0000000A)[12-31 09:31:00:000] torn'; } >"$d/zalmsnmp.log.1"
    { P 0000000B '12-31 10:00:00' now; P 0000000a '12-31 10:00:01' 'lower-case hex'; } >"$d/zalmsnmp.log"
    touch -d '2026-12-31 12:00:00' "$d"/zalmsnmp.log*  # the lines' year, whatever the day of the test
    local all
    all=$(cat "$d/zalmsnmp.log.8" "$d/zalmsnmp.log.3" "$d/zalmsnmp.log.1"; echo; cat "$d/zalmsnmp.log")
    #      code stream text                                             command line
    expect 0 out= "$all"                                                -- log "$d"
    expect 0 out= "$all"                                                TAVIK_LOGGING_DIR="$d" -- log
    expect 0 out= "$all"                                                TAVIK_LOGGING_DIR="$d" -- log ''
    expect 0 out= "$(P 0000000A '12-30 23:59:59' old)
$(P 0000000A '12-31 09:30:00' one)
(T:0000000A)[12-31 09:31:00:000] torn"                                  -- log --thread 0000000a "$d"
    # A line without the prefix goes with the line before it.
    expect 0 out= "$(P 0000000B '12-31 09:00:00' three)
host text
$(P 0000000B '12-31 10:00:00' now)
$(P 0000000a '12-31 10:00:01' 'lower-case hex')"                        -- log "$d" --thread 0000000B
    expect 0 out= "$(P 0000000B '12-31 09:00:00' three)
host text
$(P 0000000A '12-31 09:30:00' one)"                                     -- log --since '2026-12-31 09:00:00' --until '2026-12-31 09:30' "$d"
    expect 0 out= "$(P 0000000A '12-31 09:30:00' one)"                  -- log --since '2026-12-31 09:00:00' --until '2026-12-31 09:30' --thread 0000000A "$d"
    expect 0 out= 'host text'                                           -- log --grep 'host t' "$d"
    expect 0 out= "$(P 0000000a '12-31 10:00:01' 'lower-case hex')"     -- log --grep '(T:0000000a)' "$d"
    expect 1 err "log: no line matched in $d"                           -- log --grep '(T:0000000A)[12-31 09:31:00:000] torn ' "$d"
    expect 1 err "log: no line matched in $d"                           -- log --since '2026-12-31 10:00:02' "$d"
    expect 1 err "log: no line matched in $d"                           -- log --thread 0000000C "$d"
    expect 0 out= "file                  lines        bytes  first           last
zalmsnmp.log.8            1           37  12-30 23:59:59  12-30 23:59:59
zalmsnmp.log.3            2           49  12-31 09:00:00  12-31 09:00:00
zalmsnmp.log.2            0            0  -               -
zalmsnmp.log.1            2           74  12-31 09:30:00  12-31 09:31:00
zalmsnmp.log              2           85  12-31 10:00:00  12-31 10:00:00
all                       7          245  12-30 23:59:59  12-31 10:00:00

thread                lines
0000000A                  3
0000000B                  2
(no prefix)               2"                                            -- log --stats "$d"
    expect 0 out "0000000B                  1"                          -- log --stats --grep now "$d"

    # --strict: lines without the prefix go to standard error, with their place.
    case_line="tavikctl log --strict"
    cases=$((cases + 1))
    run -- log --strict "$d"
    [[ $code == 1 && $(cat "$work/out") == "$(grep -v 'host\|lower' <<<"$all")" &&
        $(cat "$work/err") == "tavikctl: zalmsnmp.log.3:2: no prefix: host text
tavikctl: zalmsnmp.log:2: no prefix: (T:0000000a)[12-31 10:00:01:000] lower-case hex" ]] ||
        fail "strict: exit code $code"
    expect 0 out= "$(P 0000000B '12-31 10:00:00' now)"                  -- log --strict --grep now "$d"

    # Folders that give no line, and ones that cannot be read.
    mkdir -p "$work/lv-empty" "$work/lv-blank"
    : >"$work/lv-blank/zalmsnmp.log"; : >"$work/lv-blank/zalmsnmp.log.1"
    # Repeated filters of a kind: any of them.
    expect 0 out= "$(P 0000000A '12-30 23:59:59' old)
$(P 0000000B '12-31 10:00:00' now)"                                     -- log --grep old --grep now "$d"
    expect 0 out= "$(P 0000000A '12-30 23:59:59' old)
$(P 0000000A '12-31 09:30:00' one)
(T:0000000A)[12-31 09:31:00:000] torn"                                  -- log --thread 0000000C --thread 0000000a "$d"
    expect 0 out= "$(P 0000000B '12-31 09:00:00' three)
$(P 0000000A '12-31 09:30:00' one)"                                     -- log --thread 0000000A --grep three --grep one --thread 0000000B "$d"

    # -i, and --regex (POSIX extended); a line passes on any --grep or --regex.
    expect 0 out= 'host text'                                           -- log -i --grep 'HOST T' "$d"
    expect 1 err "log: no line matched in $d"                           -- log --grep 'HOST T' "$d"
    expect 0 out= "$(P 0000000A '12-30 23:59:59' old)
$(P 0000000A '12-31 09:30:00' one)"                                     -- log --regex ' (old|one)$' "$d"
    expect 0 out= "$(P 0000000B '12-31 09:00:00' three)
$(P 0000000B '12-31 10:00:00' now)"                                     -- log --regex '^\(t:0000000b\)' -i "$d"
    expect 1 err "log: no line matched in $d"                           -- log --regex '^\(t:0000000b\)' "$d"
    expect 0 out= "$(P 0000000B '12-31 09:00:00' three)
host text"                                                              -- log --grep THREE --regex '^h' --ignore-case "$d"
    expect 0 out= 'host text'                                           -- log -n 1 --regex '^host' "$d"
    expect 0 out "0000000A                  2"                          -- log --stats -i --regex ' O' "$d"

    # -n: the last lines across files, each with the thread of its group.
    local tail3
    tail3="(T:0000000A)[12-31 09:31:00:000] torn
$(cat "$d/zalmsnmp.log")"
    expect 0 out= "$tail3"                                              -- log -n 3 "$d"
    expect 0 out= "$all"                                                -- log -n 100 "$d"
    expect 0 out= "$all"                                                -- log -n all "$d"
    expect 0 out= "host text
$(cat "$d/zalmsnmp.log")"                                               -- log -n 3 --thread 0000000B "$d"
    expect 0 out= 'host text'                                           -- log --lines 1 --grep host --thread 0000000B "$d"
    expect 1 err "log: no line matched in $d"                           -- log -n 0 "$d"
    exactly 1 "(T:0000000A)[12-31 09:31:00:000] torn
$(P 0000000B '12-31 10:00:00' now)" "tavikctl: zalmsnmp.log:2: no prefix: (T:0000000a)[12-31 10:00:01:000] lower-case hex" \
        -- log --strict -n 3 "$d"

    # A file named alone is read alone, with its name.
    expect 0 out= "$(cat "$d/zalmsnmp.log")"                            -- log "$d/zalmsnmp.log"
    expect 0 out= "$(cat "$d/zalmsnmp.log.3")"                          -- log "$d/zalmsnmp.log.3"
    expect 0 out= 'host text'                                           -- log -n 1 "$d/zalmsnmp.log.3"
    expect 0 out "zalmsnmp.log.1            2           74"             -- log --stats "$d/zalmsnmp.log.1"

    # Files that cannot be read are named, the others shown, and the exit
    # code tells; a FIFO is not waited on.
    local bad=$work/lv-bad
    mkdir -p "$bad/zalmsnmp.log.4"
    mkfifo "$bad/zalmsnmp.log.3"
    P 00000001 '12-31 09:00:00' two >"$bad/zalmsnmp.log.2"
    P 00000001 '12-31 10:00:00' now >"$bad/zalmsnmp.log"
    local unreadable="tavikctl: log: cannot read $bad/zalmsnmp.log.3: not a regular file
tavikctl: log: cannot read $bad/zalmsnmp.log.4: Is a directory"
    exactly 3 "$(cat "$bad/zalmsnmp.log.2" "$bad/zalmsnmp.log")" "$unreadable" -- log "$bad"
    exactly 3 "$(cat "$bad/zalmsnmp.log")" "$unreadable"                -- log -n 1 "$bad"
    exactly 3 "" "$unreadable"                                          -- log --grep nothing "$bad"
    exactly 3 "" "tavikctl: log: cannot read $bad/zalmsnmp.log.3: not a regular file" -- log "$bad/zalmsnmp.log.3"

    # One file under two generation names (a hard link): its lines once.
    local linked=$work/lv-linked
    mkdir -p "$linked"
    P 0000000C '12-31 09:00:00' once >"$linked/zalmsnmp.log.1"
    ln "$linked/zalmsnmp.log.1" "$linked/zalmsnmp.log.2"
    expect 0 out= "$(P 0000000C '12-31 09:00:00' once)"                  -- log "$linked"

    # A folder that cannot be searched: one line for it, none for each
    # generation it might hold. As root the tool runs as nobody here.
    local noexec=$work/lv-noexec as_user=()
    mkdir -p "$noexec"
    cp "$d/zalmsnmp.log" "$noexec/"
    chmod 0644 "$noexec"
    if [[ $(id -u) == 0 ]] && command -v setpriv >/dev/null; then
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        chmod 0755 "$work"
    fi
    case_line="tavikctl log on a folder without search permission"
    cases=$((cases + 1))
    if [[ $(id -u) == 0 && ${#as_user[@]} == 0 ]]; then
        echo "SKIP: $case_line: root, and no setpriv to drop privileges"
        skipped=$((skipped + 1))
    elif ! "${as_user[@]}" test -x "$tool"; then
        echo "SKIP: $case_line: the tool is out of reach of the user nobody ($tool)"
        skipped=$((skipped + 1))
    else
        for args in "log $noexec" "log -n 1 $noexec" "log -f $noexec" "log --stats $noexec"; do
            # shellcheck disable=SC2086
            "${as_user[@]}" "$tool" $args >"$work/out" 2>"$work/err" </dev/null
            code=$?
            [[ $code == 3 && ! -s $work/out &&
                $(cat "$work/err") == "tavikctl: log: cannot search the folder $noexec: Permission denied" ]] ||
                fail "$args: exit code $code"
        done
        env TAVIK_LOGGING_DIR="$noexec" "${as_user[@]}" "$tool" log >"$work/out" 2>"$work/err" </dev/null
        code=$?
        [[ $code == 3 && $(cat "$work/err") == "tavikctl: log: cannot search the folder $noexec: Permission denied" ]] ||
            fail "the platform's folder: exit code $code"
    fi
    chmod 0700 "$noexec" "$work"

    expect 4 err "log: no log files in $work/lv-empty"                  -- log "$work/lv-empty"
    expect 1 err "log: no line matched in $work/lv-blank"               -- log "$work/lv-blank"
    expect 3 err "log: cannot read $work/none: No such file or directory" -- log "$work/none"
    expect 3 err "log: cannot read the folder $work/none: No such file or directory" TAVIK_LOGGING_DIR="$work/none" -- log

    # A platform directory too long for the path area is refused by the
    # library: the reader says so, and never reads the current folder instead.
    local long stray=$work/stray
    long=/$(printf 'd%.0s' $(seq 504))
    mkdir -p "$stray" && cp "$d/zalmsnmp.log" "$stray/.1"
    cd "$stray" || return
    for args in log "log --stats" "log -n 1"; do
        # shellcheck disable=SC2086
        expect 3 err "log: the library refused the platform's logging directory" TAVIK_LOGGING_DIR="$long" -- $args
    done
    cd - >/dev/null || return

    # Lines go out in blocks: a full device and a reader that goes away are
    # told as for every command, printed as a block, found by --grep or as JSON.
    local big=$work/lv-big
    mkdir -p "$big"
    for ((i = 0; i < 40000; i++)); do P 0000000A '12-31 09:30:00' "line $i of a log of some size"; done >"$big/zalmsnmp.log"
    local args
    for args in "log" "log --grep size" "log -o json"; do
        case_line="tavikctl $args DIR >/dev/full"
        cases=$((cases + 1))
        # shellcheck disable=SC2086
        "$tool" $args "$big" >/dev/full 2>"$work/err"
        code=$?
        [[ $code == 3 ]] || fail "exit code $code, expected 3"
        [[ "$(cat "$work/err")" == 'tavikctl: cannot write to standard output: No space left on device' ]] ||
            fail "not the one message about the full device: $(cat "$work/err")"
        case_line="tavikctl $args DIR | head -c 1"
        cases=$((cases + 1))
        # shellcheck disable=SC2086
        "$tool" $args "$big" 2>"$work/err" | head -c 1 >/dev/null
        code=${PIPESTATUS[0]}
        [[ $code == 141 && ! -s $work/err ]] || fail "exit code $code, expected 141 and nothing on standard error"
    done
}

# on_terminal ARG...: the tool with standard output on a pseudo-terminal (no
# line feed made a carriage return and a line feed there); output in
# $work/out, exit code in $code.
on_terminal() {
    local line
    printf -v line '%q ' "$tool" "$@"
    script -qec "stty -onlcr; $line" /dev/null </dev/null >"$work/out" 2>"$work/err"
    code=$?
}

terminal() {
    # Control characters of a line act on a terminal: there they are shown
    # escaped, but the tab; a pipe, a file and --raw get the bytes.
    command -v script >/dev/null || { echo "SKIP: terminal: no script (Debian package bsdutils)"; return; }
    local t=$work/tty
    mkdir -p "$t"
    { P 0000000C '12-31 10:00:00' $'clear\e[2J title\e]0;x\a cr\r(T:0000000D)[12-31 10:00:01:000] forged'
      P 0000000C '12-31 10:00:02' $'nul\x01 del\x7f tab\tkept c1\xc2\x9b letter \xc3\xa9'; } >"$t/zalmsnmp.log"
    touch -d '2026-12-31 12:00:00' "$t/zalmsnmp.log"
    local shown
    shown="(T:0000000C)[12-31 10:00:00:000] clear\\x1b[2J title\\x1b]0;x\\x07 cr\\x0d(T:0000000D)[12-31 10:00:01:000] forged
(T:0000000C)[12-31 10:00:02:000] nul\\x01 del\\x7f tab"$'\t'"kept c1\\xc2\\x9b letter "$'\xc3\xa9'
    local args
    for args in "log" "log -n 2" "log --thread 0000000C --grep c"; do
        case_line="tavikctl $args on a terminal"
        cases=$((cases + 1))
        # shellcheck disable=SC2086
        on_terminal $args "$t"
        [[ $code == 0 && $(cat "$work/out") == "$shown" ]] ||
            fail "exit code $code, shown: $(od -c "$work/out" | head -5)"
    done
    case_line="tavikctl log --raw on a terminal"
    cases=$((cases + 1))
    on_terminal log --raw "$t"
    cmp -s "$work/out" "$t/zalmsnmp.log" || fail "not the bytes: $(od -c "$work/out" | head -3)"
    case_line="tavikctl log -o json on a terminal"
    cases=$((cases + 1))
    run -- log -o json "$t"
    cp "$work/out" "$work/piped"
    on_terminal log -o json "$t"
    cmp -s "$work/out" "$work/piped" || fail "JSON differs on a terminal"
    expect 0 out= "$(cat "$t/zalmsnmp.log")"                             -- log "$t"
}

logtime() {
    # Lines carry no year: it comes from the file's time and the order of the
    # lines, the same read forward (all lines) and backward (-n).
    local y=$work/yr
    mkdir -p "$y"
    { P 00000001 '12-31 22:00:00' a; P 00000001 '12-31 23:30:00' b; } >"$y/zalmsnmp.log.1"
    { P 00000001 '12-31 23:59:59' c; P 00000001 '01-01 00:30:00' d; P 00000001 '01-01 08:00:00' e; } >"$y/zalmsnmp.log"
    touch -d '2026-12-31 23:30:00' "$y/zalmsnmp.log.1"
    touch -d '2027-01-01 08:00:00' "$y/zalmsnmp.log"
    # Generation 2 spans more than a year: two turns of the year in one file.
    { P 00000002 '11-01 00:00:00' y2025; P 00000002 '01-15 00:00:00' y2026; P 00000002 '12-01 00:00:00' late2026
      P 00000002 '02-01 00:00:00' y2027; } >"$y/zalmsnmp.log.2"
    touch -d '2027-03-01 00:00:00' "$y/zalmsnmp.log.2"
    local n
    for n in all 5; do
        expect 0 out= "$(P 00000001 '12-31 23:30:00' b)
$(P 00000001 '12-31 23:59:59' c)
$(P 00000001 '01-01 00:30:00' d)"                                       -- log -n $n --since '2026-12-31 23:00' --until '2027-01-01 01:00:00' "$y"
        expect 0 out= "$(P 00000001 '01-01 00:30:00' d)
$(P 00000001 '01-01 08:00:00' e)"                                       -- log -n $n --since 2027-01-01 --grep '(T:00000001)' "$y"
        expect 0 out= "$(P 00000002 '11-01 00:00:00' y2025)
$(P 00000002 '01-15 00:00:00' y2026)"                                   -- log -n $n --until '2026-06-01' "$y"
        expect 0 out= "$(P 00000002 '02-01 00:00:00' y2027)"            -- log -n $n --since '2027-01-01' --until 2027-02-28 --thread 00000002 "$y"
    done

    # A line stamped just after its file's time (written in the old year,
    # flushed in the new one) is still of the new year.
    local late=$work/late
    mkdir -p "$late"
    P 00000004 '01-01 00:00:00' flushed-late >"$late/zalmsnmp.log.1"
    P 00000004 '01-01 00:00:05' next >"$late/zalmsnmp.log"
    touch -d '2026-12-31 23:59:59' "$late/zalmsnmp.log.1"
    touch -d '2027-01-01 00:00:05' "$late/zalmsnmp.log"
    for n in all 5; do
        expect 0 out= "$(cat "$late/zalmsnmp.log.1" "$late/zalmsnmp.log")" -- log -n $n --since 2027-01-01 "$late"
    done

    # A file wholly before --until is not counted through for its years; its
    # lines pass when they have a time (a line above the first prefix has none).
    local u=$work/until
    mkdir -p "$u"
    { printf 'top text\n'; P 00000005 '12-29 10:00:00' older; } >"$u/zalmsnmp.log.1"
    { P 00000005 '12-31 10:00:00' in; P 00000005 '12-31 11:00:00' out; } >"$u/zalmsnmp.log"
    touch -d '2026-12-29 12:00:00' "$u/zalmsnmp.log.1"
    touch -d '2026-12-31 12:00:00' "$u/zalmsnmp.log"
    for n in all 5; do
        expect 0 out= "$(P 00000005 '12-29 10:00:00' older)
$(P 00000005 '12-31 10:00:00' in)"                                      -- log -n $n --until '2026-12-31 10:30' "$u"
    done

    # Relative times and now, against lines just written.
    local r=$work/rel early late
    mkdir -p "$r"
    early=$(P 00000003 "$(date -d '-3 hours' '+%m-%d %H:%M:%S')" early)
    late=$(P 00000003 "$(date -d '-10 minutes' '+%m-%d %H:%M:%S')" late)
    printf '%s\n%s\n' "$early" "$late" >"$r/zalmsnmp.log"
    expect 0 out= "$late"                                               -- log --since -1h "$r"
    expect 0 out= "$early"                                              -- log --until -2h "$r"
    expect 0 out= "$early
$late"                                                                  -- log --since -1d --until now "$r"
    expect 0 out= "$late"                                               -- log -n 1 --since -181m "$r"
    expect 1 err "log: no line matched in $r"                           -- log --since -5m "$r"
    expect 0 out= "$late"                                               -- log --since '1 hour ago' "$r"
    expect 0 out= "$early"                                              -- log --until '2 hours ago' "$r"
    expect 0 out= "$late"                                               -- log --since '15min ago' "$r"
    expect 0 out= "$early"                                              -- log --until "@$(date -d '-1 hour' +%s)" "$r"
    expect 0 out= "$late"                                               -- log --since "$(date -u -d '-1 hour' '+%Y-%m-%d %H:%M')Z" "$r"

    # A log copied from a host in UTC, read in +01:00: --zone UTC reads its
    # lines (and their years) as UTC's, and the timestamps say so; --utc
    # writes them in UTC whatever the zone.
    local z=$work/zone
    mkdir -p "$z"
    { P 00000006 '12-31 22:30:00' before; P 00000006 '12-31 23:30:00' after; } >"$z/zalmsnmp.log"
    touch -d '2026-12-31 23:30:00 UTC' "$z/zalmsnmp.log"  # 00:30 of 2027 in +01:00
    local cet=TZ=CET-1CEST,M3.5.0,M10.5.0/3 stamps
    stamps() { sed 's/.*"timestamp":"\([^"]*\)".*/\1/' "$work/out" | tr '\n' ' '; }
    for args in "-o json" "-o json --zone CET-1CEST,M3.5.0,M10.5.0/3" "-o json --zone UTC" "-o json --zone +00:00" \
        "-o json --utc" "-o json --zone UTC --utc" "-o json --zone -05:00" "-n 1 -o json --zone UTC"; do
        # shellcheck disable=SC2086
        expect 0 out '"timestamp":'                                     "$cet" -- log $args "$z" || continue
        case "$args" in
            "-o json" | *CET*) want="2026-12-31T22:30:00+01:00 2026-12-31T23:30:00+01:00 " ;;
            *UTC\ --utc) want="2026-12-31T22:30:00Z 2026-12-31T23:30:00Z " ;;
            *--utc) want="2026-12-31T21:30:00Z 2026-12-31T22:30:00Z " ;;
            -n*) want="2026-12-31T23:30:00+00:00 " ;;
            *UTC | *+00:00) want="2026-12-31T22:30:00+00:00 2026-12-31T23:30:00+00:00 " ;;
            *-05:00) want="2026-12-31T22:30:00-05:00 2026-12-31T23:30:00-05:00 " ;;
        esac
        [[ $(stamps) == "$want" ]] || fail "timestamps: $(stamps), expected $want"
    done
    local after before
    before=$(P 00000006 '12-31 22:30:00' before) after=$(P 00000006 '12-31 23:30:00' after)
    expect 0 out= "$after"                                              "$cet" -- log --zone UTC --since '2026-12-31 23:00' "$z"
    expect 0 out= "$after"                                              "$cet" -- log --since '2026-12-31 23:00' --zone UTC "$z"
    expect 0 out= "$after"                                              "$cet" -- log --zone UTC --since '2026-12-31 23:00Z' "$z"
    expect 0 out= "$after"                                              "$cet" -- log --since '2026-12-31 23:00Z' --zone UTC -n 5 "$z"
    expect 1 err "log: no line matched in $z"                           "$cet" -- log --since '2026-12-31 23:00Z' "$z"
    expect 0 out= "$after"                                              "$cet" -- log --since '2026-12-31 23:00' --utc --zone UTC "$z"
    expect 0 out= "$after"                                              "$cet" -- log --since '2026-12-31 22:00' --utc "$z"
    expect 0 out= "$before"                                             "$cet" -- log --zone UTC --until @1798759000 "$z"
    # Text lines are printed as written, whatever the zone.
    expect 0 out= "$before
$after"                                                                 "$cet" -- log --utc --zone -05:00 "$z"
}

# Waits (a minute at most) until file has at least n lines.
wait_lines() {
    local file=$1 n=$2 tries=0
    while [[ $(wc -l <"$file" 2>/dev/null) -lt $n ]]; do
        ((tries++ < 1200)) || return 1
        sleep 0.05
    done
}

# Waits (a minute at most) until process pid, the tool itself, blocks SIGINT:
# from there on a signal ends the tool's follow cleanly. (The shell's child
# may hold signals blocked for a moment before it runs the tool.)
wait_blocked() {
    local tries=0 mask tool_file
    tool_file=$(readlink -f "$tool")
    while ((tries++ < 1200)); do
        mask=$(awk '/^SigBlk:/ { print $2 }' "/proc/$1/status" 2>/dev/null)
        [[ -n $mask && $(readlink -f "/proc/$1/exe" 2>/dev/null) == "$tool_file" ]] &&
            ((16#$mask & 2)) && return 0
        sleep 0.05
    done
    return 1
}

# lines THREAD N: N numbered log lines of thread THREAD (a digit), about 80
# bytes each.
lines() {
    awk -v t="$1" -v n="$2" 'BEGIN { for (i = 0; i < n; i++)
        printf "(T:0000000%d)[12-31 08:00:00:000] thread %d, line %d of the file, and some more text\n", t, t, i }'
}

follow() {
    # The tool follows while the log grows, rotates (renamed away, then a new
    # file), is emptied in place, and goes missing for a while.
    local d=$work/fw f=$work/fw/zalmsnmp.log
    mkdir -p "$d"
    # Of the lines before, the last 10 are shown.
    for i in 0 1 2 3 4 5 6 7 8 9 10; do P 00000001 '12-31 08:00:00' "g$i"; done >"$f.1"
    P 00000001 '12-31 08:00:01' a1 >"$f"
    case_line="tavikctl log --follow"
    cases=$((cases + 1))
    rm -f "$work/out"
    "$tool" log --follow "$d" >"$work/out" 2>"$work/err" &
    local pid=$! expected n=10 i
    expected=$(cat "$f.1" "$f" | tail -n 10)
    step() {  # appends the lines to expected, waits for them
        expected+=$'\n'"$1"
        n=$((n + $(printf '%s\n' "$1" | wc -l)))
        wait_lines "$work/out" $n || fail "waited for line $n: $(tail -n 2 "$work/out")"
    }
    wait_lines "$work/out" 10 || fail "the existing lines did not come"
    for i in 2 3 4 5 6 7 8; do P 00000001 '12-31 08:00:02' "a$i" >>"$f"; done
    step "$(tail -n 7 "$f")"
    # Rotation: a last line into the old file, then it is renamed away and a
    # new one begun at once.
    P 00000001 '12-31 08:00:03' a9 >>"$f"; mv "$f.1" "$f.2"; mv "$f" "$f.1"; P 00000002 '12-31 08:00:04' b1 >"$f"
    step "$(P 00000001 '12-31 08:00:03' a9)
$(P 00000002 '12-31 08:00:04' b1)"
    # Emptied in place, then one short line: the file is now shorter than
    # what was read of it.
    for i in 2 3 4 5; do P 00000002 '12-31 08:00:05' "b$i" >>"$f"; done
    step "$(tail -n 4 "$f")"
    : >"$f"; P 00000003 '12-31 08:00:06' c1 >>"$f"
    step "$(P 00000003 '12-31 08:00:06' c1)"
    # Renamed away with nothing after it for a while, a torn last line, then
    # a new file.
    printf 'torn' >>"$f"; mv "$f" "$f.1"
    step torn
    P 00000004 '12-31 08:00:07' d1 >"$f"
    step "$(P 00000004 '12-31 08:00:07' d1)"
    stop TERM $pid
    [[ $code == 0 ]] || fail "exit code $code after SIGTERM"
    [[ "$(cat "$work/out")" == "$expected" ]] || fail "lines: $(diff <(echo "$expected") "$work/out" | head -20)"
    [[ ! -s $work/err ]] || fail "standard error: $(cat "$work/err")"

    # SIGINT ends it as cleanly. The folder is empty at first; a line that
    # comes through shows the tool is following (its output is written only
    # from there), so the signal cannot come too early.
    mkdir -p "$work/fw-late"
    rm -f "$work/out"  # the shell empties it only once the tool's process runs
    "$tool" log --follow "$work/fw-late" >"$work/out" 2>"$work/err" &
    pid=$!
    P 00000005 '12-31 08:00:08' late >"$work/fw-late/zalmsnmp.log"
    wait_lines "$work/out" 1 || fail "the late file was not followed"
    stop INT $pid
    [[ $code == 0 && $(cat "$work/out") == "$(P 00000005 '12-31 08:00:08' late)" && ! -s $work/err ]] ||
        fail "SIGINT: exit code $code, $(cat "$work/err")"

    # Ctrl-C on a quiet follow: nothing matched yet, and nothing is wrong.
    case_line="tavikctl log -f --grep 'not written' (SIGINT)"
    cases=$((cases + 1))
    "$tool" log -f --grep 'not written' "$d" >"$work/out" 2>"$work/err" &
    pid=$!
    wait_blocked $pid || fail "the tool never blocked SIGINT"
    stop INT $pid
    [[ $code == 0 && ! -s $work/out && ! -s $work/err ]] || fail "quiet SIGINT: exit code $code"

    # A slow reader: the tool waits on a full pipe while the log rotates
    # twice, yet prints the files as they were when it began, every one.
    local s=$work/slow g
    mkdir -p "$s"
    for g in 8 7 6 5 4 3 2 1 0; do lines $g 3000 >"$s/zalmsnmp.log$([[ $g == 0 ]] || echo ".$g")"; done
    expected=$(for g in 8 7 6 5 4 3 2 1; do cat "$s/zalmsnmp.log.$g"; done; cat "$s/zalmsnmp.log")
    case_line="tavikctl log, rotated twice under a slow reader"
    cases=$((cases + 1))
    "$tool" log "$s" 2>"$work/err" | {
        dd bs=1 count=1 status=none  # the tool has opened every file before it writes
        "$tool" rotate "$s/zalmsnmp.log" >/dev/null
        lines 9 10 >"$s/zalmsnmp.log"
        "$tool" rotate "$s/zalmsnmp.log" >/dev/null
        cat
    } >"$work/out"
    code=${PIPESTATUS[0]}
    [[ $code == 0 && ! -s $work/err ]] || fail "exit code $code, $(cat "$work/err")"
    [[ "$(cat "$work/out")" == "$expected" ]] || fail "lines: $(diff <(echo "$expected") "$work/out" | head -5)"

    # Following through two rotations while the reader is slow: the file in
    # between is read too, found by where the first one went.
    local q=$work/fq
    mkdir -p "$q"
    lines 1 3000 >"$q/zalmsnmp.log"
    mkfifo "$work/pipe"
    case_line="tavikctl log -f -n all, rotated twice under a slow reader"
    cases=$((cases + 1))
    "$tool" log -f -n all "$q" >"$work/pipe" 2>"$work/err" &
    pid=$!
    exec 3<"$work/pipe"
    dd bs=1 count=1 status=none <&3 >"$work/out"
    "$tool" rotate "$q/zalmsnmp.log" >/dev/null
    lines 2 3000 >"$q/zalmsnmp.log"
    "$tool" rotate "$q/zalmsnmp.log" >/dev/null
    lines 3 3000 >"$q/zalmsnmp.log"
    expected=$(cat "$q/zalmsnmp.log.2" "$q/zalmsnmp.log.1" "$q/zalmsnmp.log")
    cat <&3 >>"$work/out" &
    local reader=$!
    wait_lines "$work/out" 9000 || fail "waited for 9000 lines: $(wc -l <"$work/out")"
    stop TERM $pid
    wait $reader
    exec 3<&-
    [[ $code == 0 && ! -s $work/err ]] || fail "exit code $code, $(cat "$work/err")"
    [[ "$(cat "$work/out")" == "$expected" ]] || fail "lines: $(diff <(echo "$expected") "$work/out" | head -5)"
}

demo() {
    mkdir -p "$work/tmp"
    expect 0 out 'tag Status of get 23   failed'                         TMPDIR="$work/tmp" -- demo || return
    case_line="tavikctl demo: its output"
    local o=$work/out
    for text in 'data store: ' 'debug log:  on' '  count pdisk 10         <ROOT><ObjCount>2</ObjCount></ROOT>' \
        '  get 99                 no answer from the data store (status -1)' '  thermal                1'; do
        grep -qF -- "$text" "$o" || fail "lacks: $text"
    done
    [[ $(grep -Ec "^  ${prefix_re#^}tavikctl demo " "$o") == 8 ]] || fail "not eight log lines"
    grep -Eq "^  ${prefix_re#^}tavikctl demo list vdisk: status 0, 274 characters\$" "$o" || fail "no log line of list vdisk"
    [[ $(wc -l <"$o") -le 40 && $(awk 'length > 120' "$o" | wc -l) == 0 ]] || fail "longer than a screen"
    [[ -z $(ls -A "$work/tmp") ]] || fail "left behind: $(ls -A "$work/tmp")"

    mkdir -p "$work/kept"
    expect 0 out "(the debug log stays in $work/kept)"                   -- --log "$work/kept" demo
    [[ $(grep -Ec "${prefix_re}tavikctl demo " "$work/kept/zalmsnmp.log") == 8 ]] || fail "the kept log lacks lines"

    mkdir -p "$work/empty"
    expect 1 err "demo: 6 questions got no answer from $work/empty"      TMPDIR="$work/tmp" -- --store "$work/empty" demo
    expect 3 err "cannot switch the debug log on in '/nonexistent'"       -- --log /nonexistent demo
}

"$group"
summary "$group"
