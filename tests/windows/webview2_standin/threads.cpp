/*
 * Compares callers with one process-wide UI thread id, and counts open event scopes on each
 * thread, so an event nested in another still counts.
 */
#include "webview2_standin/threads.hpp"

#include <windows.h>

#include <atomic>

namespace nk::standin {
namespace {

std::atomic<DWORD> ui_thread{0};
thread_local int event_depth = 0;

}  // namespace

void remember_ui_thread() { ui_thread = GetCurrentThreadId(); }

std::string thread_name() { return GetCurrentThreadId() == ui_thread ? "ui" : "other"; }

bool in_event() { return event_depth > 0; }
EventScope::EventScope() { ++event_depth; }
EventScope::~EventScope() { --event_depth; }

}  // namespace nk::standin
