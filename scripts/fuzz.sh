#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour sanitizers) and runs them.
#   scripts/fuzz.sh                     every target for 60 s each
#   scripts/fuzz.sh invoice_xml 600     one target (fuzz_<name>) for 600 s
#   scripts/fuzz.sh --smoke             every target a few seconds over its seeds (CI)
# Extra arguments after the seconds go to libFuzzer (e.g. -jobs=3). The corpus a run grows stays in
# $BUILD_DIR/fuzz/corpus/<target>, crashing inputs land in $BUILD_DIR/fuzz/crashes/<target>/.
# Reproduce a crash: $BUILD_DIR/bin/fuzz_<target> <crash file>
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-build-fuzz}
FIXTURES=${MIRELUND_SHARED_FIXTURES:-$ROOT/../shared/fixtures}
TARGETS=(invoice_xml zip_import export_package config_file recipients_csv signed_auth_xml)

smoke=0
if [ "${1:-}" = "--smoke" ]; then
  smoke=1
  shift
fi
if [ $# -gt 0 ] && [[ ! "$1" =~ ^[0-9]+$ ]] && [[ "$1" != -* ]]; then
  TARGETS=("${1#fuzz_}")
  shift
fi
SECONDS_EACH=60
if [ $smoke -eq 1 ]; then SECONDS_EACH=${FUZZ_SMOKE_SECONDS:-5}; fi
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  SECONDS_EACH=$1
  shift
fi

# The same lean tree serves the sanitizer test run (scripts/sanitize.sh), so both share its flags.
source scripts/sanitizer-flags.sh
configure_sanitizer_tree "$BUILD_DIR" -DMIRELUND_BUILD_FUZZ=ON
cmake --build "$BUILD_DIR" --parallel "${JOBS:-$(nproc)}" --target "${TARGETS[@]/#/fuzz_}"

# Seeds: the example invoices, hostile XML, archives made from the examples, and the small settings
# and CSV files kept in fuzz/corpus/.
# Written over in place, not removed first, so runs of several targets at once may share them.
SEEDS="$BUILD_DIR/fuzz/seeds"
mkdir -p "$SEEDS"
cp -r fuzz/corpus/. "$SEEDS/"
/usr/bin/python3 - "$FIXTURES/invoices" "$SEEDS" <<'PY'
import os, sys, zipfile, io
src, out = sys.argv[1], sys.argv[2]
xml_dir = os.path.join(out, "invoice_xml")
zip_dir = os.path.join(out, "zip_import")
os.makedirs(xml_dir, exist_ok=True)
os.makedirs(zip_dir, exist_ok=True)
examples = []
for root, _, files in os.walk(src):
    for name in sorted(files):
        if name.endswith(".xml"):
            path = os.path.join(root, name)
            data = open(path, "rb").read()
            examples.append((name, data))
            open(os.path.join(xml_dir, os.path.basename(root) + "_" + name), "wb").write(data)
fa = b'<Faktura xmlns="http://crd.gov.pl/wzor/2025/06/25/13775/">'
hostile = {
    "entities.xml": b'<?xml version="1.0"?><!DOCTYPE a [<!ENTITY x "xxxxxxxx"><!ENTITY y "&x;&x;&x;&x;">]>'
                    + fa + b"<Fa><P_2>&y;</P_2></Fa></Faktura>",
    "external.xml": b'<?xml version="1.0"?><!DOCTYPE a [<!ENTITY e SYSTEM "file:///etc/passwd">]>'
                    + fa + b"<Fa><P_2>&e;</P_2></Fa></Faktura>",
    "bom.xml": b"\xef\xbb\xbf" + fa + b"<Fa><P_2>FV/1</P_2></Fa></Faktura>",
    "deep.xml": fa + b"<a>" * 300 + b"</a>" * 300 + b"</Faktura>",
    "bad_utf8.xml": fa + b"<Podmiot1><Nazwa>\xc5\xff</Nazwa></Podmiot1></Faktura>",
}
for name, data in hostile.items():
    open(os.path.join(xml_dir, name), "wb").write(data)

def write_zip(name, entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for entry, data in entries:
            z.writestr(entry, data)
    open(os.path.join(zip_dir, name), "wb").write(buf.getvalue())

small = sorted(examples, key=lambda e: len(e[1]))[:3]
write_zip("examples.zip", [(n, d) for n, d in small])
write_zip("folders.zip", [("a/" + small[0][0], small[0][1]), ("a/b/" + small[1][0], small[1][1])])
write_zip("stored.zip", [(small[0][0], small[0][1])], zipfile.ZIP_STORED)
write_zip("hostile_names.zip", [("../climb.xml", small[0][1]), ("/abs.xml", small[0][1]),
                                ("C:/drive.xml", small[0][1]), ("X.xml", b"1"), ("x.XML", b"2")])
write_zip("ratio.zip", [("zeros.xml", b"\0" * (1 << 20))])
# A KSeF export package: invoices named by their KSeF numbers beside _metadata.json.
import shutil
export_dir = os.path.join(out, "export_package")
shutil.copytree(zip_dir, export_dir, dirs_exist_ok=True)
zip_dir = export_dir
write_zip("ksef_export.zip", [("5260250274-20250911-0A1B2C3D4E5F-01.xml", small[0][1]),
                              ("_metadata.json", b'{"invoices":[{"ksefNumber":"5260250274-20250911-0A1B2C3D4E5F-01",'
                                                 b'"permanentStorageDate":"2025-09-11T10:00:00.123456+00:00"}]}')])
PY

status=0
for t in "${TARGETS[@]}"; do
  bin="$BUILD_DIR/bin/fuzz_$t"
  corpus="$BUILD_DIR/fuzz/corpus/$t"
  crashes="$BUILD_DIR/fuzz/crashes/$t"
  mkdir -p "$corpus" "$crashes"
  echo "== fuzz_$t: ${SECONDS_EACH}s"
  # New inputs go to the first folder; the seeds are only read.
  if ! "$bin" -max_total_time="$SECONDS_EACH" -rss_limit_mb=4096 -max_len=262144 -timeout=30 \
       -artifact_prefix="$crashes/" -print_final_stats=1 "$@" "$corpus" "$SEEDS/$t" \
       > "$BUILD_DIR/fuzz/$t.log" 2>&1; then
    status=1
    echo "fuzz_$t FAILED; last lines of $BUILD_DIR/fuzz/$t.log:"
    tail -n 60 "$BUILD_DIR/fuzz/$t.log"
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$BUILD_DIR/fuzz/$t.log" | tail -n 2 || true
  fi
done
exit $status
