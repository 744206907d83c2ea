/*
 * Holds one key per thread; a Scope swaps its own in and restores the former one, so scopes nest.
 */
#include "config/current_run.h"

namespace vorlane::config::current_run {

namespace {

std::string& slot() {
    thread_local std::string key;
    return key;
}

}  // namespace

const std::string& key() { return slot(); }

Scope::Scope(std::string key) : previous_(std::exchange(slot(), std::move(key))) {}

Scope::~Scope() { slot() = std::move(previous_); }

}  // namespace vorlane::config::current_run
