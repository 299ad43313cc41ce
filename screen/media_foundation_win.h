// Media Foundation behind the encoder's narrow interfaces: the shared
// software runtime ("mfplat.dll", "mfh264enc.dll", "msmpeg2vdec.dll" from
// System32), IMFTransform and IMFSample adapters, and the hardware engines'
// platform. Every COM pointer is a ComPtr; every module a UniqueModule.
#pragma once

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <memory>

#include "screen/hw_h264_engine.h"
#include "screen/media_transform.h"
#include "screen/video_encoder.h"

namespace qor::video210 {

using Microsoft::WRL::ComPtr;

using MFStartupFn = HRESULT(WINAPI*)(ULONG, DWORD);
using MFShutdownFn = HRESULT(WINAPI*)();
using MFCreateMediaTypeFn = HRESULT(WINAPI*)(IMFMediaType**);
using MFCreateSampleFn = HRESULT(WINAPI*)(IMFSample**);
using MFCreateMemoryBufferFn = HRESULT(WINAPI*)(DWORD, IMFMediaBuffer**);
using MFCreateAlignedMemoryBufferFn = HRESULT(WINAPI*)(DWORD, DWORD, IMFMediaBuffer**);
using MFTEnumExFn = HRESULT(WINAPI*)(GUID, UINT32, const MFT_REGISTER_TYPE_INFO*, const MFT_REGISTER_TYPE_INFO*,
                                     IMFActivate***, UINT32*);

// The entry points the sample factory needs; aligned may be null when no
// alignment is ever asked for.
struct SampleFunctions {
    MFCreateSampleFn create_sample = nullptr;
    MFCreateMemoryBufferFn create_buffer = nullptr;
    MFCreateAlignedMemoryBufferFn create_aligned_buffer = nullptr;
};

HResult make_mf_input_sample(const SampleFunctions& f, const std::uint8_t* data, std::size_t size, std::int64_t time,
                             std::int64_t duration, std::uint32_t alignment_mask, std::unique_ptr<MediaSample>& sample,
                             AllocationStage& stage);
HResult make_mf_output_sample(const SampleFunctions& f, std::size_t size, std::uint32_t alignment_mask,
                              std::unique_ptr<MediaSample>& sample, AllocationStage& stage);

// An IMFTransform with its event generator and codec interface. activation
// is the object it came from (hardware), shut down with it.
std::unique_ptr<MediaTransform> make_mf_transform(ComPtr<IMFTransform> transform, ComPtr<IMFActivate> activation,
                                                  MFCreateMediaTypeFn create_media_type);

// GetSystemCpuSetInformation is exported by kernel32: Windows 10 or later,
// where the video path is used at all.
bool video_platform_supported() noexcept;

// The process's shared software runtime (built on first use, shut down when
// the last session lets go).
std::shared_ptr<Runtime> acquire_runtime();

// A fresh platform for one hardware transform: its own "mfplat.dll" handle
// and MFStartup.
std::unique_ptr<hw230::Platform> make_system_hardware_platform();

}  // namespace qor::video210
