#!/bin/sh
# Builds the hub's libFuzzer targets with clang (ASan and UBSan) and runs each for a
# bounded time from its seed corpus. Not part of CI.
#   fuzz/run.sh [SECONDS_PER_TARGET] [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src="$here/../helper/src"
seconds=${1:-60}
out=${2:-/tmp/orvik-fuzz}
mkdir -p "$out"

# clang 16 or later: older ones cannot compile GCC 12's <expected>, which also keys on
# a concepts macro value that clang 16 supports but does not announce.
cxx=${CXX:-$(command -v clang++-16 || command -v clang++)}
flags="-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wno-builtin-macro-redefined -D__cpp_concepts=202002L \
  -DBOOST_ASIO_SEPARATE_COMPILATION -DBOOST_BEAST_SEPARATE_COMPILATION -DBOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=6 -DBOOST_ASIO_NO_DEPRECATED \
  -DBOOST_JSON_NO_LIB -DBOOST_ALL_NO_LIB -I$src"

# The library's sources, compiled once without the fuzzer's main.
lib_flags=$(echo "$flags" | sed 's/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,/')
objs=""
hub="accept_loop asio_impl auth blocking_pool body_budget connection connection_slot handlers head_fields http1_connection http1_head http2_connection http_date linger_close memory_trim nghttp2_memory params
  route_inputs routes worker_scratch"
support="constant_time environment hex hmac_sha256 sha256 sha256_portable sha256_shani utf8"
files=""
for f in $hub; do files="$files $src/service/hub/$f.cpp"; done
for f in $support; do files="$files $src/support/$f.cpp"; done
for f in $files "$src/core/output_log.cpp"; do
  o="$out/$(basename "$(dirname "$f")")_$(basename "$f" .cpp).o"
  if [ ! -f "$o" ] || [ "$f" -nt "$o" ]; then
    echo "compiling $f"
    # shellcheck disable=SC2086
    "$cxx" $lib_flags -c "$f" -o "$o" &
  fi
  objs="$objs $o"
done
wait

for target in params connection; do
  echo "linking fuzz_$target"
  # shellcheck disable=SC2086
  "$cxx" $flags "$here/fuzz_$target.cpp" $objs -lnghttp2 -lpthread -o "$out/fuzz_$target"
done

for target in params connection; do
  corpus="$out/corpus_$target"
  mkdir -p "$corpus"
  cp "$here/corpus/$target"/* "$corpus/"
  echo "running fuzz_$target for ${seconds}s, log in $out/fuzz_$target.log"
  # Each target its own log, so that one's report is never mixed into the other's.
  "$out/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$out/${target}_" "$corpus" > "$out/fuzz_$target.log" 2>&1 ||
    { tail -n 40 "$out/fuzz_$target.log"; exit 1; }
  tail -n 12 "$out/fuzz_$target.log"
done
