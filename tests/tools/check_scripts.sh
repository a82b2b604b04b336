#!/usr/bin/env bash
# Runs scripts/check-layers.sh, scripts/check-format.sh and
# scripts/check-test-warnings.sh on scratch copies of the source tree (one a
# git checkout, one without .git) and checks that each passes on the tree as it
# is, fails on every way of writing an upward include, a misformatted file
# (tracked or not) or a test program that skips the warning check, and fails
# when it finds nothing.
#
# Every case runs on a tree of its own: hard links to one copy of the source
# (made once per kind), with the files the case changes written anew, so the
# shared copy is never touched. The cases run side by side, at most
# CHECK_SCRIPTS_JOBS at a time (default: the number of cores, at most 8).
# Usage: check_scripts.sh <source dir>
set -euo pipefail
src=$(cd "${1:?usage: check_scripts.sh <source dir>}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/cases" "$scratch/results"
cores=$(nproc 2>/dev/null || echo 2)
jobs_max=${CHECK_SCRIPTS_JOBS:-$((cores < 8 ? cores : 8))}

# A copy of the tree without build trees, caches, npm packages and .git.
copy_tree() {
  mkdir -p "$1"
  tar -C "$src" --exclude='./build*' --exclude=./.cache --exclude=node_modules --exclude=.git -cf - . | tar -C "$1" -xf -
}
make_git() {
  git -C "$1" init -q
  git -C "$1" add -A
}

# A tracked file that gets an upward include appended, and the file a new,
# untracked one goes in.
tracked=app/utils/app_error.cpp
untracked=app/utils/upward_include.cpp
upward_forms=(
  'quoted|#include "providers/app_state.h"'
  'angle|#include <providers/app_state.h>'
  'relative|#include "../providers/app_state.h"'
  'indented|  #include "providers/app_state.h"'
  'spaced|#  include <providers/app_state.h>'
)
misformatted='int  misformatted ( ) {return 1;}'
# A test program that never calls failOnUnexpectedWarnings(), and one whose
# init() of its own skips the shared test case's.
unchecked_program=core/test_unchecked.cpp
unchecked_source='class TestUnchecked : public QObject {
    void init() { }
};'
own_init_source='class TestUnchecked : public HomeAssistantTestCase {
    void init() { }
};'

# The changes a case makes to its tree. A file of the shared copy is replaced,
# never written through its link.
append_line() { # <tree> <file> <line>
  { cat "$1/$2"; printf '%s\n' "$3"; } >"$1/$2.case"
  mv "$1/$2.case" "$1/$2"
}
new_file() { printf '%s\n' "$3" >"$1/$2"; }
appended_then_put_back() { # <tree> <file> <line>: the file as it was, after a change ($base: the case's base tree)
  append_line "$@"
  cp "$base/$2" "$1/$2"
}

# run_case <base tree> <check> <pass|fail> <case> <text a failure must name> [<change> <args>...]:
# a tree of hard links to the base tree, the change, then the check; a failed
# expectation goes into the case's result file.
cases=0
run_case() {
  local base=$1 check=$2 expect=$3 what=$4 needle=$5
  shift 5
  cases=$((cases + 1))
  local id=$cases
  (
    tree=$scratch/cases/$id
    result=$scratch/results/$id
    cp -al "$base" "$tree"
    if [ $# -gt 0 ]; then
      change=$1
      shift
      "$change" "$tree" "$@"
    fi
    status=0
    out=$(bash "$tree/scripts/$check.sh" 2>&1) || status=$?
    if [ "$expect" = pass ] && [ "$status" -ne 0 ]; then
      printf 'FAIL: %s failed on %s:\n%s\n' "$check" "$what" "$out" >"$result.fail"
    elif [ "$expect" = fail ] && [ "$status" -eq 0 ]; then
      printf 'FAIL: %s passed on %s:\n%s\n' "$check" "$what" "$out" >"$result.fail"
    elif [ "$expect" = fail ] && ! grep -qF -- "$needle" <<<"$out"; then
      printf 'FAIL: %s failed on %s without naming "%s":\n%s\n' "$check" "$what" "$needle" "$out" >"$result.fail"
    fi
    rm -rf "$tree"
    printf '%s\n' "$check on $what" >"$result.done"
  ) &
  running=$((running + 1))
  if [ "$running" -ge "$jobs_max" ]; then
    wait -n || true
    running=$((running - 1))
  fi
}
running=0

check_tree() { # <base tree> <kind>
  local base=$1 kind=$2 form name line
  run_case "$base" check-layers pass "the $kind tree as it is" ''
  run_case "$base" check-format pass "the $kind tree as it is" ''
  for form in "${upward_forms[@]}"; do
    name=${form%%|*} line=${form#*|}
    run_case "$base" check-layers fail "an upward include ($name) in the $kind tree" "$tracked includes" \
      append_line "$tracked" "$line"
  done
  run_case "$base" check-layers fail "an upward include in a new file of the $kind tree" "$untracked includes" \
    new_file "$untracked" '#include "providers/app_state.h"'
  run_case "$base" check-format fail "a misformatted new file in the $kind tree" "$untracked" \
    new_file "$untracked" "$misformatted"
  run_case "$base" check-format fail "a misformatted file in the $kind tree" "$tracked" \
    append_line "$tracked" "$misformatted"
  run_case "$base" check-layers pass "the $kind tree put back" '' \
    appended_then_put_back "$tracked" "${upward_forms[0]#*|}"
  run_case "$base" check-test-warnings pass "the $kind tree as it is" ''
  run_case "$base" check-test-warnings fail "a test program without the warning check in the $kind tree" \
    "$unchecked_program" new_file "tests/$unchecked_program" "$unchecked_source"
  run_case "$base" check-test-warnings fail "a shared test case's init() left out in the $kind tree" \
    "$unchecked_program" new_file "tests/$unchecked_program" "$own_init_source"
}

copy_tree "$scratch/git"
make_git "$scratch/git"
check_tree "$scratch/git" git
copy_tree "$scratch/plain"
check_tree "$scratch/plain" "no-git"

# A tree with the scripts and no C++ file at all.
mkdir -p "$scratch/empty/app"
cp -r "$src/scripts" "$src/.clang-format" "$scratch/empty/"
run_case "$scratch/empty" check-layers fail "a tree without C++ files" "nothing was checked"
run_case "$scratch/empty" check-format fail "a tree without C++ files" "nothing was checked"
run_case "$scratch/empty" check-test-warnings fail "a tree without test programs" "nothing was checked"
wait

failures=0
for id in $(seq 1 "$cases"); do
  if [ -f "$scratch/results/$id.fail" ]; then
    cat "$scratch/results/$id.fail" >&2
    failures=$((failures + 1))
  elif [ ! -f "$scratch/results/$id.done" ]; then
    echo "FAIL: case $id did not run to its end" >&2
    failures=$((failures + 1))
  fi
done
if [ "$failures" -ne 0 ]; then
  echo "check_scripts: $failures failures in $cases cases" >&2
  exit 1
fi
echo "check_scripts: the layer, format and test-program checks pass on the tree and fail on every case ($cases cases)"
