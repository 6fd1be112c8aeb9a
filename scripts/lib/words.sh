# shellcheck shell=sh
# Sourced by the scripts before they do anything: -h or --help prints the script's header
# comment (what it does, its usage) and exits 0; a word it does not take is refused with
# exit status 2, naming it.
#
#   script_words "WORDS" ARGS...      ARGS may hold only the words listed in WORDS
#   script_operands COUNT ARGS...     exactly COUNT operands, none of them an option

script_help() { sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p;}' "$0"; }

_script_refuse() {
  echo "${0##*/}: $1 (${0##*/} --help shows the usage)" >&2
  exit 2
}

script_words() {
  _allowed=$1
  shift
  for _word in "$@"; do
    case $_word in -h | --help) script_help; exit 0 ;; esac
  done
  for _word in "$@"; do
    case " $_allowed " in *" $_word "*) ;; *) _script_refuse "unknown argument $_word" ;; esac
  done
}

script_operands() {
  _count=$1
  shift
  case ${1:-} in -h | --help) script_help; exit 0 ;; esac
  for _word in "$@"; do
    case $_word in -*) _script_refuse "unknown option $_word" ;; esac
  done
  [ "$#" -eq "$_count" ] || _script_refuse "$_count operands wanted, $# given"
}
