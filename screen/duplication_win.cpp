#include "screen/duplication_win.h"

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <new>
#include <string>

#include "screen/desktop_win.h"
#include "screen/rect_win.h"

namespace qor {
namespace {

using Microsoft::WRL::ComPtr;
using CreateDxgiFactory1Fn = HRESULT(WINAPI*)(REFIID, void**);

// Enumeration bounds: no real system has more adapters or outputs per
// adapter, and a broken driver cannot keep the loop going.
constexpr UINT kMaxAdapters = 32;
constexpr UINT kMaxOutputs = 32;
// Above any real row pitch for 8192 pixels of 4 bytes; a larger one means a
// mapping we do not understand.
constexpr UINT kMaxRowPitch = 131072;

class DxgiDuplicationSource final : public DuplicationSource {
public:
    DxgiDuplicationSource(UniqueModule dxgi, UniqueModule d3d11) noexcept
        : dxgi_(std::move(dxgi)), d3d11_(std::move(d3d11)) {}
    ~DxgiDuplicationSource() override { reset(); }

    bool open(const ScreenRect& rect) override;
    void reset() noexcept override;
    DuplicationAcquire acquire_frame(unsigned timeout_ms, DuplicationFrameInfo& info) override;
    bool read_frame(const ScreenRect& rect, BgraImage& out) override;
    void release_frame() noexcept override;

private:
    // Declared first: the libraries go after every object made from them,
    // d3d11 before dxgi.
    UniqueModule dxgi_;
    UniqueModule d3d11_;
    ComPtr<ID3D11Device> device_;
    ComPtr<ID3D11DeviceContext> context_;
    ComPtr<IDXGIOutputDuplication> duplication_;
    ComPtr<ID3D11Texture2D> staging_;
    ComPtr<IDXGIResource> frame_resource_;
    bool frame_held_ = false;
};

void DxgiDuplicationSource::reset() noexcept {
    release_frame();
    staging_.Reset();
    duplication_.Reset();
    context_.Reset();
    device_.Reset();
}

void DxgiDuplicationSource::release_frame() noexcept {
    frame_resource_.Reset();
    if (frame_held_ && duplication_) duplication_->ReleaseFrame();
    frame_held_ = false;
}

bool DxgiDuplicationSource::open(const ScreenRect& rect) {
    reset();
    if (!dxgi_ || !d3d11_) return false;
    const auto create_factory =
        reinterpret_cast<CreateDxgiFactory1Fn>(reinterpret_cast<void*>(GetProcAddress(dxgi_.get(), "CreateDXGIFactory1")));
    const auto create_device = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(
        reinterpret_cast<void*>(GetProcAddress(d3d11_.get(), "D3D11CreateDevice")));
    if (!create_factory || !create_device) return false;

    ComPtr<IDXGIFactory1> factory;
    if (FAILED(create_factory(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.GetAddressOf())))) return false;

    for (UINT a = 0; a < kMaxAdapters; ++a) {
        ComPtr<IDXGIAdapter1> adapter;
        const HRESULT adapter_hr = factory->EnumAdapters1(a, &adapter);
        if (FAILED(adapter_hr)) return false;  // DXGI_ERROR_NOT_FOUND ends the search too
        for (UINT o = 0; o < kMaxOutputs; ++o) {
            ComPtr<IDXGIOutput> output;
            const HRESULT output_hr = adapter->EnumOutputs(o, &output);
            if (output_hr == DXGI_ERROR_NOT_FOUND) break;
            if (FAILED(output_hr)) continue;
            DXGI_OUTPUT_DESC desc{};
            if (FAILED(output->GetDesc(&desc))) continue;
            // A rotated output's texture is not in desktop orientation.
            if (!desc.AttachedToDesktop || desc.Rotation != DXGI_MODE_ROTATION_IDENTITY ||
                to_screen_rect(desc.DesktopCoordinates) != rect) {
                continue;
            }
            ComPtr<IDXGIOutput1> output1;
            if (FAILED(output.As(&output1))) continue;

            const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
            if (FAILED(create_device(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                     levels, ARRAYSIZE(levels), D3D11_SDK_VERSION, &device_, nullptr, &context_))) {
                reset();
                return false;
            }
            if (FAILED(output1->DuplicateOutput(device_.Get(), &duplication_))) {
                reset();
                return false;
            }
            return true;
        }
    }
    return false;
}

DuplicationAcquire DxgiDuplicationSource::acquire_frame(unsigned timeout_ms, DuplicationFrameInfo& info) {
    if (!duplication_) return DuplicationAcquire::failed;
    release_frame();
    DXGI_OUTDUPL_FRAME_INFO frame{};
    ComPtr<IDXGIResource> resource;
    const HRESULT hr = duplication_->AcquireNextFrame(timeout_ms, &frame, &resource);
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) return DuplicationAcquire::timeout;
    if (FAILED(hr)) return DuplicationAcquire::failed;
    frame_held_ = true;
    frame_resource_ = std::move(resource);
    info.pointer_visible = frame.PointerPosition.Visible != FALSE;
    info.new_content = frame.LastPresentTime.QuadPart != 0 || frame.AccumulatedFrames != 0;
    return DuplicationAcquire::frame;
}

bool DxgiDuplicationSource::read_frame(const ScreenRect& rect, BgraImage& out) {
    if (!frame_held_ || !frame_resource_ || !device_ || !context_) return false;
    ComPtr<ID3D11Texture2D> texture;
    if (FAILED(frame_resource_.As(&texture))) return false;
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    const auto width = static_cast<UINT>(rect.width()), height = static_cast<UINT>(rect.height());
    if (desc.Width != width || desc.Height != height || desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM ||
        desc.MipLevels != 1 || desc.ArraySize != 1 || desc.SampleDesc.Count != 1) {
        return false;
    }
    if (!staging_) {
        D3D11_TEXTURE2D_DESC staging = desc;
        staging.Usage = D3D11_USAGE_STAGING;
        staging.BindFlags = 0;
        staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        staging.MiscFlags = 0;
        if (FAILED(device_->CreateTexture2D(&staging, nullptr, &staging_))) return false;
    }
    context_->CopyResource(staging_.Get(), texture.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context_->Map(staging_.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return false;
    struct Unmap {
        ID3D11DeviceContext* context;
        ID3D11Texture2D* texture;
        ~Unmap() { context->Unmap(texture, 0); }
    } unmap{context_.Get(), staging_.Get()};
    const std::size_t row_bytes = std::size_t{width} * 4;
    if (mapped.pData == nullptr || mapped.RowPitch < row_bytes || mapped.RowPitch > kMaxRowPitch) return false;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.pixels.resize(row_bytes * height);
    copy_mapped_rows(out.pixels.data(), static_cast<const std::uint8_t*>(mapped.pData), row_bytes, mapped.RowPitch,
                     height);
    return true;
}

class WindowsDuplicationHost final : public DuplicationHost {
public:
    bool desktop_is_normal() override { return input_desktop_is_normal(); }
    std::uint64_t now_ms() override { return GetTickCount64(); }
    std::unique_ptr<DuplicationSource> make_source() override { return make_dxgi_duplication_source(); }
};

// C++ thread_local objects with destructors are not safe here: mingw's
// emulated TLS may free their storage before the destructor runs. A fiber-
// local slot with a callback releases each thread's duplicator at exit.
void WINAPI free_thread_duplicator(void* slot) { delete static_cast<std::unique_ptr<Duplicator>*>(slot); }

DWORD duplicator_fls_index() noexcept {
    static const DWORD index = FlsAlloc(free_thread_duplicator);
    return index;
}

}  // namespace

std::unique_ptr<Duplicator>* thread_duplicator_slot() noexcept {
    const DWORD index = duplicator_fls_index();
    if (index == FLS_OUT_OF_INDEXES) return nullptr;
    if (auto* slot = static_cast<std::unique_ptr<Duplicator>*>(FlsGetValue(index))) return slot;
    auto* slot = new (std::nothrow) std::unique_ptr<Duplicator>();
    if (slot == nullptr) return nullptr;
    if (!FlsSetValue(index, slot)) {
        delete slot;
        return nullptr;
    }
    return slot;
}

UniqueModule load_system_library(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return UniqueModule{};
    std::wstring path(folder, length);
    path += L'\\';
    path += name;
    return UniqueModule(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

std::unique_ptr<DuplicationSource> make_dxgi_duplication_source() {
    UniqueModule dxgi = load_system_library(L"dxgi.dll");
    UniqueModule d3d11 = load_system_library(L"d3d11.dll");
    return std::make_unique<DxgiDuplicationSource>(std::move(dxgi), std::move(d3d11));
}

std::optional<BgraImage> dxgi_capture(const ScreenRect& monitor_rect, int monitor_index, std::uint64_t capture_epoch) {
    if (capture_epoch == 0) return std::nullopt;
    auto* slot = thread_duplicator_slot();
    if (slot == nullptr) return std::nullopt;
    WindowsDuplicationHost host;
    return duplicate_into(*slot, host, monitor_rect, monitor_index, capture_epoch);
}

int verify_duplication(const ScreenRect& monitor_rect, int monitor_index, std::uint64_t capture_epoch,
                       const CapturedFrame& gdi_frame) {
    auto* slot = thread_duplicator_slot();
    if (slot == nullptr) return kVerifyNothing;
    WindowsDuplicationHost host;
    return verify_in(*slot, host, monitor_rect, monitor_index, capture_epoch, gdi_frame);
}

void drop_thread_duplicator() noexcept {
    const DWORD index = duplicator_fls_index();
    if (index == FLS_OUT_OF_INDEXES) return;
    if (auto* slot = static_cast<std::unique_ptr<Duplicator>*>(FlsGetValue(index))) slot->reset();
}

}  // namespace qor
