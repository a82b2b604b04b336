#!/usr/bin/env bash
# Runs scripts/check-layers.sh and scripts/check-format.sh on scratch copies of
# the source tree (one a git checkout, one without .git) and checks that each
# passes on the tree as it is, fails on every way of writing an upward include
# or a misformatted file (tracked or not), and fails when it finds nothing.
# Usage: check_scripts.sh <source dir>
set -euo pipefail
src=$(cd "${1:?usage: check_scripts.sh <source dir>}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A copy of the tree without build trees, caches, npm packages and .git.
copy_tree() {
  mkdir -p "$1"
  tar -C "$src" --exclude='./build*' --exclude=./.cache --exclude=node_modules --exclude=.git -cf - . | tar -C "$1" -xf -
}
make_git() {
  git -C "$1" init -q
  git -C "$1" add -A
}

# expect_pass <tree> <check> <case>; expect_fail <tree> <check> <case> <text the output must hold>
expect_pass() {
  local out
  if ! out=$(bash "$1/scripts/$2.sh" 2>&1); then fail "$2 failed on $3:"$'\n'"$out"; fi
}
expect_fail() {
  local out
  if out=$(bash "$1/scripts/$2.sh" 2>&1); then
    fail "$2 passed on $3:"$'\n'"$out"
  elif ! grep -qF -- "$4" <<<"$out"; then
    fail "$2 failed on $3 without naming \"$4\":"$'\n'"$out"
  fi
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

check_tree() {
  local tree=$1 kind=$2 form name line
  expect_pass "$tree" check-layers "the $kind tree as it is"
  expect_pass "$tree" check-format "the $kind tree as it is"
  cp "$tree/$tracked" "$scratch/saved"
  for form in "${upward_forms[@]}"; do
    name=${form%%|*} line=${form#*|}
    printf '%s\n' "$line" >>"$tree/$tracked"
    expect_fail "$tree" check-layers "an upward include ($name) in the $kind tree" "$tracked includes"
    cp "$scratch/saved" "$tree/$tracked"
  done
  printf '#include "providers/app_state.h"\n' >"$tree/$untracked"
  expect_fail "$tree" check-layers "an upward include in a new file of the $kind tree" "$untracked includes"
  printf 'int  misformatted ( ) {return 1;}\n' >"$tree/$untracked"
  expect_fail "$tree" check-format "a misformatted new file in the $kind tree" "$untracked"
  rm "$tree/$untracked"
  printf 'int  misformatted ( ) {return 1;}\n' >>"$tree/$tracked"
  expect_fail "$tree" check-format "a misformatted file in the $kind tree" "$tracked"
  cp "$scratch/saved" "$tree/$tracked"
  expect_pass "$tree" check-layers "the $kind tree put back"
}

copy_tree "$scratch/git"
make_git "$scratch/git"
check_tree "$scratch/git" git
copy_tree "$scratch/plain"
check_tree "$scratch/plain" "no-git"

# A tree with the scripts and no C++ file at all.
mkdir -p "$scratch/empty/app"
cp -r "$src/scripts" "$src/.clang-format" "$scratch/empty/"
expect_fail "$scratch/empty" check-layers "a tree without C++ files" "nothing was checked"
expect_fail "$scratch/empty" check-format "a tree without C++ files" "nothing was checked"

if [ "$failures" -ne 0 ]; then
  echo "check_scripts: $failures failures" >&2
  exit 1
fi
echo "check_scripts: the layer and format checks pass on the tree and fail on every case"
