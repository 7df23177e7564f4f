#!/usr/bin/env bash
# A sample big enough to watch the progress panel: the update data files of
# standin/data/, with an exam catalogue (acc_catalogo.txt) grown by LINES
# generated exams, all newer than the sample practice's catalogue, so that
# its load keeps the panel on the installer page for several seconds.
#
#   scripts/make-sample.sh [LINES] [FOLDER]
#
# LINES defaults to 20000, FOLDER to out/sample/dati.  The lines are CR LF and
# Windows-1252, as the updater's own files are; the same LINES always give the
# same file.
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${1:-20000}
folder=${2:-out/sample/dati}
[[ $lines =~ ^[0-9]+$ ]] || { echo "make-sample: LINES must be a number, not '$lines'" >&2; exit 2; }
mkdir -p "$folder"
cp standin/data/*.txt "$folder/"
# Every exam: a row id of its own, a description with an accented letter
# (one Windows-1252 byte), a price, and the stamp of an update newer than the
# sample's.
awk -v n="$lines" 'BEGIN {
  split("Dosaggio|Ricerca|Esame colturale|Valutazione|Controllo", kind, "|")
  for (i = 1; i <= n; i++) {
    d = sprintf("%s n. %06d, attivit\xe0 di laboratorio", kind[1 + i % 5], i)
    printf "S%06d,'"'"'S%05d'"'"','"'"'%s'"'"','"'"'G%d'"'"',S,'"'"'LAB'"'"',,%d.%02d,O,'"'"'%s'"'"',%d.%02d,'"'"'LAB'"'"',S,'"'"'LAB'"'"','"'"'90.%02d.%d'"'"',,0,120,15,(NULL),,'"'"'RG1'"'"','"'"'AMB'"'"',S,%d,'"'"'2014-01-01 00:00:00.000000'"'"','"'"'S%05d'"'"'\r\n",
      i, i % 100000, d, 1 + i % 9, 2 + i % 40, i % 100, d, 2 + i % 40, i % 100, i % 90, i % 10, i, i % 100000
  }
}' >>"$folder/acc_catalogo.txt"
echo "make-sample: $folder/acc_catalogo.txt holds $(wc -l <"$folder/acc_catalogo.txt") exams ($(du -k "$folder/acc_catalogo.txt" | cut -f1) KB)"
