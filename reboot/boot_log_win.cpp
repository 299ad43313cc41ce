#include "reboot/boot_log.h"

#include <windows.h>
#include <winevt.h>

#include <cstring>

namespace qor::host::reboot {

namespace {

struct EventHandle {
    EVT_HANDLE handle = nullptr;
    ~EventHandle() {
        if (handle) EvtClose(handle);
    }
};

std::wstring guid_text(const GUID& guid) {
    wchar_t text[40] = {};
    swprintf(text, 40, L"{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.Data1, guid.Data2, guid.Data3,
             guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
             guid.Data4[7]);
    return text;
}

BootProof render_boot_event(EVT_HANDLE event) {
    static const wchar_t* const paths[] = {
        L"Event/System/EventRecordID", L"Event/System/TimeCreated/@SystemTime", L"Event/System/Provider/@Guid",
        L"Event/System/EventID",       L"Event/System/Channel",                 L"Event/System/Provider/@Name",
    };
    EventHandle context{EvtCreateRenderContext(6, const_cast<LPCWSTR*>(paths), EvtRenderContextValues)};
    if (!context.handle) return BootProof::query_failed(GetLastError());
    alignas(EVT_VARIANT) unsigned char buffer[16384] = {};
    DWORD used = 0, count = 0;
    if (!EvtRender(context.handle, event, EvtRenderEventValues, sizeof buffer, buffer, &used, &count)) {
        return BootProof::query_failed(GetLastError());
    }
    RenderedBootEvent rendered;
    rendered.propertyCount = count;
    rendered.bufferUsed = used;
    if (count == 6 && used >= 6 * sizeof(EVT_VARIANT)) {
        const auto* values = reinterpret_cast<const EVT_VARIANT*>(buffer);
        if ((rendered.recordIdPresent = values[0].Type == EvtVarTypeUInt64)) rendered.recordId = values[0].UInt64Val;
        if ((rendered.timePresent = values[1].Type == EvtVarTypeFileTime)) rendered.timeCreated = values[1].FileTimeVal;
        if ((rendered.guidPresent = values[2].Type == EvtVarTypeGuid && values[2].GuidVal)) {
            rendered.guid = guid_text(*values[2].GuidVal);
        }
        if ((rendered.eventIdPresent = values[3].Type == EvtVarTypeUInt16)) rendered.eventId = values[3].UInt16Val;
        if ((rendered.channelPresent = values[4].Type == EvtVarTypeString && values[4].StringVal)) {
            rendered.channel = values[4].StringVal;
        }
        if ((rendered.providerPresent = values[5].Type == EvtVarTypeString && values[5].StringVal)) {
            rendered.provider = values[5].StringVal;
        }
    }
    return judge_rendered_boot_event(rendered);
}

class SystemBootLog final : public BootLog {
public:
    BootProof latest_boot_event() override { return query_boot_event(newest_boot_event_xpath().c_str()); }
    BootProof boot_event_by_record_id(const BootIdentity& recorded) override {
        return relate_boot_events(
            recorded, [&] { return query_boot_event(boot_event_xpath(recorded.recordId).c_str()); },
            [&] { return latest_boot_event(); });
    }
};

}  // namespace

BootProof query_boot_event(const wchar_t* xpath) {
    EventHandle query{EvtQuery(nullptr, L"System", xpath, EvtQueryChannelPath | EvtQueryReverseDirection)};
    if (!query.handle) return BootProof::query_failed(GetLastError());
    EVT_HANDLE event = nullptr;
    DWORD returned = 0;
    if (!EvtNext(query.handle, 1, &event, 500, 0, &returned)) return BootProof::query_failed(GetLastError());
    EventHandle event_owner{event};
    if (returned != 1 || !event) return BootProof::not_proven();
    return render_boot_event(event);
}

BootLog& system_boot_log() {
    static SystemBootLog log;
    return log;
}

}  // namespace qor::host::reboot
