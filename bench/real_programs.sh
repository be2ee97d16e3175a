#!/usr/bin/env bash
# Real programs with each allocator preloaded as their malloc: the C library's own, the heap
# (libhalyx_malloc), mimalloc and jemalloc. For each: wall time, CPU time and peak RSS, and a check
# that the output is the same as under the C library's malloc.
#   bench/real_programs.sh [build directory, default build/x86-64]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/x86-64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

halyx="$PWD/$build/lib/libhalyx_malloc.so"
declare -A preload=(
  [glibc]=""
  [halyx]="$halyx"
  [mimalloc]="/usr/lib/x86_64-linux-gnu/libmimalloc.so.2"
  [jemalloc]="/usr/lib/x86_64-linux-gnu/libjemalloc.so.2"
)
order=(glibc halyx mimalloc jemalloc)

# Inputs: a 50 MB file of text lines for sort and bzip2, a C++ file that pulls in the whole
# standard library and instantiates a good part of it, and a Python workload of dicts, lists and
# strings.
seq 1 5000000 | awk '{ print ($1 * 7919) % 5000011, "line", $1 % 977, "of the input" }' > "$work/lines.txt"
cat > "$work/large.cpp" <<'CPP'
#include <bits/stdc++.h>
template <int N> struct unit {
  std::map<std::string, std::vector<std::pair<int, double>>> table;
  std::unordered_map<int, std::set<std::string>> index;
  std::string run(int k) {
    std::ostringstream out;
    for (int i = 0; i < k; ++i) table[std::to_string(i * N)].push_back({i, i * 0.5});
    std::regex words("[a-z]+");
    for (auto& [key, rows] : table) { std::sort(rows.begin(), rows.end()); out << key << rows.size(); }
    return out.str() + std::to_string(std::regex_search(out.str(), words)) + unit<N - 1>().run(k);
  }
};
template <> struct unit<0> { std::string run(int) { return {}; } };
int main() { std::cout << unit<40>().run(3).size() << '\n'; }
CPP
cat > "$work/workload.py" <<'PY'
import hashlib
records = {}
for i in range(400000):
    key = "k%07d" % (i * 7919 % 1000003)
    records[key] = {"id": i, "name": "name-" + str(i) * 3, "tags": [str(i % 17), str(i % 31)] * 4}
rows = sorted(records.items(), key=lambda kv: (kv[1]["id"] % 1013, kv[0]))
text = "\n".join("%s %s %s" % (k, v["name"], ",".join(v["tags"])) for k, v in rows)
groups = {}
for k, v in rows:
    groups.setdefault(v["id"] % 97, []).append(k)
print(hashlib.sha256(text.encode()).hexdigest(), sum(len(g) for g in groups.values()))
PY

run() {  # name, output file, command...
  local name=$1 out=$2
  shift 2
  printf '| %-9s |' "$name"
  for allocator in "${order[@]}"; do
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" env LD_PRELOAD="${preload[$allocator]}" "$@" > "$work/$out.$allocator"
    read -r wall user sys rss < "$work/time"
    local same=same
    cmp -s "$work/$out.glibc" "$work/$out.$allocator" || same=DIFFERENT
    printf ' %s s, %s s CPU, %d MB, %s |' "$wall" "$(echo "$user + $sys" | bc)" $((rss / 1024)) "$same"
  done
  echo
}

echo "| program | ${order[*]} |"
run "g++ -O1" gxx sh -c "g++ -std=c++17 -O1 -c '$work/large.cpp' -o '$work/large.o' && md5sum < '$work/large.o'"
run "python" py python3 "$work/workload.py"
run "sort" sort sh -c "sort '$work/lines.txt' | md5sum"
run "bzip2" bz sh -c "bzip2 -c '$work/lines.txt' | md5sum"
