// Empties the test hooks a self-test installed, on every way out of the
// test: a hook captures the test's locals by reference, and production code
// calls any hook that is set, so one left behind would call into a finished
// stack frame.
#pragma once

#include <tuple>

template <class... Hooks>
class HookScope {
public:
    explicit HookScope(Hooks&... hooks) noexcept : hooks_(hooks...) {}
    ~HookScope() { std::apply([](auto&... hook) { ((hook = nullptr), ...); }, hooks_); }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;

private:
    std::tuple<Hooks&...> hooks_;
};

// Runs a clean-up callable when the scope ends, however it ends.
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) noexcept : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F f_;
};
