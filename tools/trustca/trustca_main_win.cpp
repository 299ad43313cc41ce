// vln-trust-ca add|remove CA.pem: puts a test CA into, or takes it out of, the
// current user's ROOT store of the Wine prefix it runs in, so tests can trust
// the development server's CA without touching the machine's CA store.
// Removal deletes the certificate's registry entry: under Wine the store's
// delete call reports success but leaves the CA trusted.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct StoreClose {
    void operator()(void* s) const { CertCloseStore(static_cast<HCERTSTORE>(s), 0); }
};
struct CertFree {
    void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};

bool read_pem_der(const wchar_t* path, std::vector<BYTE>& der) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
        return false;
    }
    der.resize(size);
    return CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                &size, nullptr, nullptr) != FALSE;
}

std::wstring thumbprint(PCCERT_CONTEXT certificate) {
    BYTE hash[20] = {};
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size)) return L"";
    std::wstring hex;
    const wchar_t* digits = L"0123456789ABCDEF";
    for (DWORD i = 0; i < size; ++i) {
        hex.push_back(digits[hash[i] >> 4]);
        hex.push_back(digits[hash[i] & 15]);
    }
    return hex;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || (std::wstring(argv[1]) != L"add" && std::wstring(argv[1]) != L"remove")) {
        std::fprintf(stderr, "usage: vln-trust-ca add|remove CA.pem\n");
        return 2;
    }
    const bool add = std::wstring(argv[1]) == L"add";
    std::vector<BYTE> der;
    if (!read_pem_der(argv[2], der)) {
        std::fprintf(stderr, "vln-trust-ca: cannot read a PEM certificate from %ls\n", argv[2]);
        return 1;
    }
    std::unique_ptr<const CERT_CONTEXT, CertFree> certificate(
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
    if (!certificate) {
        std::fprintf(stderr, "vln-trust-ca: not a certificate (error %lu)\n", GetLastError());
        return 1;
    }
    const std::wstring sha1 = thumbprint(certificate.get());
    if (add) {
        std::unique_ptr<void, StoreClose> root(CertOpenSystemStoreW(0, L"ROOT"));
        if (!root || !CertAddCertificateContextToStore(root.get(), certificate.get(), CERT_STORE_ADD_REPLACE_EXISTING,
                                                       nullptr)) {
            std::fprintf(stderr, "vln-trust-ca: cannot add to ROOT (error %lu)\n", GetLastError());
            return 1;
        }
    } else {
        const std::wstring key = L"Software\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\" + sha1;
        const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            std::fprintf(stderr, "vln-trust-ca: cannot remove (error %ld)\n", static_cast<long>(status));
            return 1;
        }
    }
    std::printf("%ls %ls\n", add ? L"added" : L"removed", sha1.c_str());
    return 0;
}
