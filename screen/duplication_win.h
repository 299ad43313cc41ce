// Desktop duplication through Direct3D 11, loaded at run time from System32,
// with one duplicator per capturing thread (duplication.h holds the logic).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/unique_handle.h"
#include "screen/captured_frame.h"
#include "screen/duplication.h"

namespace qor {

// name from the System32 folder only; empty when the folder cannot be read
// or the library is missing.
UniqueModule load_system_library(const wchar_t* name);

// The real source: DXGI output duplication with a staging texture. Holds
// dxgi.dll and d3d11.dll (either may be missing: every open then fails).
std::unique_ptr<DuplicationSource> make_dxgi_duplication_source();

// The unscaled clarity210 image of the monitor from duplication, through the
// calling thread's duplicator; nothing when duplication has no trustworthy
// image (the caller then uses GDI). Nothing for epoch 0.
std::optional<BgraImage> dxgi_capture(const ScreenRect& monitor_rect, int monitor_index, std::uint64_t capture_epoch);

// After a GDI frame was taken although duplication was tried: 1 when it
// confirmed the cached image (see the kVerify* values).
int verify_duplication(const ScreenRect& monitor_rect, int monitor_index, std::uint64_t capture_epoch,
                       const CapturedFrame& gdi_frame);

// Destroys the calling thread's duplicator, if any. Thread exit does the
// same on its own.
void drop_thread_duplicator() noexcept;

// The calling thread's duplicator slot, freed by a thread-exit callback;
// null only when no per-thread storage can be had (duplication is then not
// used).
std::unique_ptr<Duplicator>* thread_duplicator_slot() noexcept;

}  // namespace qor
