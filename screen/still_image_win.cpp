#include "screen/still_image_win.h"

#include <objidl.h>
#include <ocidl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qor {
namespace {

// Output bounds: the raw size of a 1920x1080 frame plus 256 KiB for the fast
// encoders, 34 MiB for the clarity210 encoders, 64 MiB for the classic
// capture.
constexpr std::uint64_t kFastOutputLimit = 8556544;
constexpr std::uint64_t kFrameOutputLimit = 35651584;
constexpr std::uint64_t kCaptureOutputLimit = 67108864;
constexpr std::size_t kMaxDecodeInput = 5242880;
// WICJpegYCrCbSubsampling444: screen text keeps its colour edges.
constexpr BYTE kJpegSubsampling444 = 3;

struct EncoderTexts {
    const char* stream;
    const char* encoder;
    const char* frame;
    const char* initialize;
    const char* write;
};

constexpr EncoderTexts kCaptureTexts{"JPEG 메모리 스트림을 만들지 못했습니다.", "화면 이미지 인코더를 시작하지 못했습니다.",
                                     "JPEG 프레임을 만들지 못했습니다.", "화면 이미지 프레임 초기화에 실패했습니다.",
                                     "화면 이미지 압축에 실패했습니다."};
constexpr EncoderTexts kFastTexts{"고속 화면 인코더를 만들지 못했습니다.", "고속 화면 인코더를 만들지 못했습니다.",
                                  "고속 화면 프레임을 만들지 못했습니다.", "고속 화면 이미지를 압축하지 못했습니다.",
                                  "고속 화면 이미지를 압축하지 못했습니다."};
constexpr EncoderTexts kFrameTexts{"화면 압축기를 만들지 못했습니다.", "화면 압축기를 만들지 못했습니다.",
                                   "화면 압축기를 만들지 못했습니다.", "화면 압축을 완료하지 못했습니다.",
                                   "화면 압축을 완료하지 못했습니다."};

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

ComPtr<IWICImagingFactory> make_factory(const char* text) {
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) ||
        !factory) {
        fail(text);
    }
    return factory;
}

void write_jpeg_options(IPropertyBag2* options, float quality) {
    if (options == nullptr) return;
    PROPBAG2 name{};
    VARIANT value;
    wchar_t quality_name[] = L"ImageQuality";
    name.pstrName = quality_name;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = quality;
    options->Write(1, &name, &value);
    wchar_t subsampling_name[] = L"JpegYCrCbSubsampling";
    name.pstrName = subsampling_name;
    VariantInit(&value);
    value.vt = VT_UI1;
    value.bVal = kJpegSubsampling444;
    options->Write(1, &name, &value);
}

// The pipeline every encoder shares: memory stream, encoder without cache,
// one frame of width x height written from source, the finished file copied
// out of the stream's memory.
std::vector<std::uint8_t> encode_source(IWICImagingFactory* factory, IWICBitmapSource* source, UINT width, UINT height,
                                        bool png, float quality, std::uint64_t limit, const EncoderTexts& texts) {
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) fail(texts.stream);
    ComPtr<IWICBitmapEncoder> encoder;
    if (FAILED(factory->CreateEncoder(png ? GUID_ContainerFormatPng : GUID_ContainerFormatJpeg, nullptr, &encoder)) ||
        !encoder || FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache))) {
        fail(texts.encoder);
    }
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    if (FAILED(encoder->CreateNewFrame(&frame, &options)) || !frame) fail(texts.frame);
    if (!png) write_jpeg_options(options.Get(), quality);
    if (FAILED(frame->Initialize(options.Get())) || FAILED(frame->SetSize(width, height))) fail(texts.initialize);
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (FAILED(frame->SetPixelFormat(&format)) || FAILED(frame->WriteSource(source, nullptr)) ||
        FAILED(frame->Commit()) || FAILED(encoder->Commit())) {
        fail(texts.write);
    }

    STATSTG stat{};
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) fail("Invalid encoded image stream length");
    const std::uint64_t size = stat.cbSize.QuadPart;
    if (size < 1 || size > limit) fail("Invalid encoded image stream length");
    HGLOBAL memory = nullptr;
    if (FAILED(GetHGlobalFromStream(stream.Get(), &memory)) || memory == nullptr) fail("Invalid encoded image storage");
    if (GlobalSize(memory) < size) fail("Invalid encoded image storage");
    const void* data = GlobalLock(memory);
    if (data == nullptr) fail("Encoded image storage could not be locked");
    struct Unlock {
        HGLOBAL memory;
        ~Unlock() { GlobalUnlock(memory); }
    } unlock{memory};
    if (size < 1 || size > limit) fail("Invalid encoded image stream length");
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

bool is_whole(const ImageRegion& region, const PixelView& image) noexcept {
    return region.x == 0 && region.y == 0 && region.width == image.width && region.height == image.height;
}

ComPtr<IWICBitmap> bitmap_from_memory(IWICImagingFactory* factory, const PixelView& image,
                                      const WICPixelFormatGUID& format) {
    ComPtr<IWICBitmap> bitmap;
    const HRESULT hr = factory->CreateBitmapFromMemory(static_cast<UINT>(image.width), static_cast<UINT>(image.height),
                                                       format, static_cast<UINT>(image.width) * 4,
                                                       static_cast<UINT>(image.size), const_cast<BYTE*>(image.pixels),
                                                       &bitmap);
    if (FAILED(hr)) bitmap.Reset();
    return bitmap;
}

}  // namespace

ComPtr<IWICImagingFactory> create_wic_factory() { return make_factory("Windows 이미지 처리기를 시작하지 못했습니다."); }

ComPtr<IWICImagingFactory> create_screen_wic_factory() { return make_factory("화면 처리기를 시작하지 못했습니다."); }

std::vector<std::uint8_t> encode_region(const PixelView& image, const ImageRegion& region, bool png, float quality) {
    if (!is_valid_bgra(image, 8192, std::int64_t{1920} * 1080) || image.width > 1920 || image.height > 1080 ||
        !region_fits(region, image.width, image.height) || !std::isfinite(quality)) {
        fail("고속 화면 이미지 크기를 확인해 주세요.");
    }
    auto factory = create_wic_factory();
    auto bitmap = bitmap_from_memory(factory.Get(), image, GUID_WICPixelFormat32bppBGRA);
    if (!bitmap) fail("고속 화면 이미지 원본을 만들지 못했습니다.");
    ComPtr<IWICBitmapSource> source = bitmap;
    if (!is_whole(region, image)) {
        ComPtr<IWICBitmapClipper> clipper;
        const WICRect rect{region.x, region.y, region.width, region.height};
        if (FAILED(factory->CreateBitmapClipper(&clipper)) || FAILED(clipper->Initialize(bitmap.Get(), &rect))) {
            fail("변경된 화면 영역을 분리하지 못했습니다.");
        }
        source = clipper;
    }
    return encode_source(factory.Get(), source.Get(), static_cast<UINT>(region.width),
                         static_cast<UINT>(region.height), png, std::clamp(quality, 0.1f, 1.0f), kFastOutputLimit,
                         kFastTexts);
}

std::vector<std::uint8_t> encode_fast_jpeg(const PixelView& image, float quality) {
    return encode_region(image, ImageRegion{0, 0, image.width, image.height}, false, quality);
}

std::vector<std::uint8_t> encode_fast_region_png(const PixelView& image, const ImageRegion& region) {
    return encode_region(image, region, true, 1.0f);
}

std::vector<std::uint8_t> encode_frame_region(const PixelView& image, const ImageRegion& region, bool png,
                                              float quality) {
    if (!is_valid_bgra(image) || !region_fits(region, image.width, image.height) || !std::isfinite(quality)) {
        fail("화면 압축 범위를 확인해 주세요.");
    }
    auto factory = create_screen_wic_factory();
    ComPtr<IWICBitmap> bitmap;
    if (is_whole(region, image)) {
        bitmap = wrap_frame_bitmap(factory.Get(), image);
    } else {
        BgraImage part;
        part.width = region.width;
        part.height = region.height;
        part.pixels.resize(static_cast<std::size_t>(region.width) * region.height * 4);
        const std::size_t row_bytes = static_cast<std::size_t>(region.width) * 4;
        const std::size_t pitch = static_cast<std::size_t>(image.width) * 4;
        copy_mapped_rows(part.pixels.data(), image.pixels + region.y * pitch + static_cast<std::size_t>(region.x) * 4,
                         row_bytes, pitch, static_cast<std::size_t>(region.height));
        bitmap = wrap_frame_bitmap(factory.Get(), part);
    }
    return encode_source(factory.Get(), bitmap.Get(), static_cast<UINT>(region.width),
                         static_cast<UINT>(region.height), png, std::clamp(quality, 0.15f, 1.0f), kFrameOutputLimit,
                         kFrameTexts);
}

std::vector<std::uint8_t> encode_frame_jpeg(const PixelView& image, float quality) {
    return encode_frame_region(image, ImageRegion{0, 0, image.width, image.height}, false, quality);
}

std::vector<std::uint8_t> encode_frame_region_png(const PixelView& image, const ImageRegion& region) {
    return encode_frame_region(image, region, true, 1.0f);
}

ComPtr<IWICBitmap> wrap_frame_bitmap(IWICImagingFactory* factory, const PixelView& image) {
    if (!is_valid_bgra(image)) fail("화면 이미지 크기를 확인해 주세요.");
    auto bitmap = bitmap_from_memory(factory, image, GUID_WICPixelFormat32bppBGRA);
    if (!bitmap) fail("화면 원본을 만들지 못했습니다.");
    return bitmap;
}

std::optional<BgraImage> convert_to_bgra(IWICImagingFactory* factory, IWICBitmapSource* source, int width,
                                         int height) {
    if (width < 1 || height < 1 || width > kMaxFrameSide || height > kMaxFrameSide ||
        std::int64_t{width} * height > kMaxFramePixels || factory == nullptr || source == nullptr) {
        return std::nullopt;
    }
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(source, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        return std::nullopt;
    }
    BgraImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    if (FAILED(converter->CopyPixels(nullptr, static_cast<UINT>(width) * 4, static_cast<UINT>(image.pixels.size()),
                                     image.pixels.data()))) {
        return std::nullopt;
    }
    make_opaque(image.pixels.data(), image.pixels.size());
    return image;
}

std::optional<BgraImage> scale_frame(const PixelView& image, int width, int height) {
    if (!is_valid_bgra(image) || width < 1 || height < 1 || width > kMaxFrameSide || height > kMaxFrameSide ||
        std::int64_t{width} * height > kMaxFramePixels) {
        return std::nullopt;
    }
    auto factory = create_screen_wic_factory();
    auto bitmap = wrap_frame_bitmap(factory.Get(), image);
    ComPtr<IWICBitmapScaler> scaler;
    if (FAILED(factory->CreateBitmapScaler(&scaler)) ||
        FAILED(scaler->Initialize(bitmap.Get(), static_cast<UINT>(width), static_cast<UINT>(height),
                                  WICBitmapInterpolationModeFant))) {
        return std::nullopt;
    }
    return convert_to_bgra(factory.Get(), scaler.Get(), width, height);
}

std::vector<std::uint8_t> encode_capture_source(IWICImagingFactory* factory, IWICBitmapSource* source, int width,
                                                int height, bool png, float quality) {
    return encode_source(factory, source, static_cast<UINT>(width), static_cast<UINT>(height), png,
                         std::clamp(quality, 0.1f, 1.0f), kCaptureOutputLimit, kCaptureTexts);
}

UniqueBitmap decode_image_bitmap(const std::uint8_t* bytes, std::size_t size, int& width, int& height) {
    width = 0;
    height = 0;
    if (bytes == nullptr || size < 1 || size > kMaxDecodeInput) return UniqueBitmap{};
    auto factory = create_wic_factory();
    ComPtr<IWICStream> stream;
    if (FAILED(factory->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes), static_cast<DWORD>(size)))) {
        return UniqueBitmap{};
    }
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    UINT w = 0, h = 0;
    if (FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnLoad, &decoder)) ||
        FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&w, &h))) {
        return UniqueBitmap{};
    }
    if (w < 1 || h < 1 || w > 3840 || h > 2160 || std::uint64_t{w} * 4 * h > 268435456) return UniqueBitmap{};
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        return UniqueBitmap{};
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(w);
    info.bmiHeader.biHeight = -static_cast<LONG>(h);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    UniqueBitmap bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || bits == nullptr) return UniqueBitmap{};
    if (FAILED(converter->CopyPixels(nullptr, w * 4, w * 4 * h, static_cast<BYTE*>(bits)))) return UniqueBitmap{};
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return bitmap;
}

}  // namespace qor
