// The setup's check of a downloaded WebView2 bootstrapper, before it is run: the
// file must carry a valid Authenticode signature that chains to a root this
// system trusts, that root must be one of Microsoft's own (the system's
// Microsoft-root chain policy), and the signing certificate must be issued to
// Microsoft. The root is checked on its own because a trust decision alone
// accepts any root the machine was told to trust (Wine, for one, accepts a
// self-signed certificate that merely calls itself Microsoft).
//
//   signature_check FILE
//
// Exit status: 0 signed by Microsoft; 1 no valid, trusted signature; 2 a valid
// signature, but not from Microsoft's root or not issued to Microsoft; 3 wrong
// usage. What was found goes to the
// standard error stream.
//
// Revocation is not checked: a certificate revoked since it signed an older
// bootstrapper would still pass, where the alternative is a setup that fails
// behind every proxy that blocks the revocation lists.
#include <windows.h>
// After windows.h:
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <string>

namespace {

constexpr wchar_t kMicrosoft[] = L"Microsoft Corporation";

// A name of the certificate: the simple display name (its common name) or the
// organisation.
std::wstring certificateName(PCCERT_CONTEXT cert, DWORD type, void* parameter) {
  wchar_t buffer[256] = {};
  CertGetNameStringW(cert, type, 0, parameter, buffer, static_cast<DWORD>(std::size(buffer)));
  return buffer;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 2) {
    std::fprintf(stderr, "usage: signature_check FILE\n");
    return 3;
  }

  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = argv[1];
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG trust = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  int status = 1;
  if (trust != ERROR_SUCCESS) {
    std::fprintf(stderr, "no valid, trusted signature (0x%08lx)\n", static_cast<unsigned long>(trust));
  } else {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (!signer || signer->csCertChain == 0 || !signer->pasCertChain[0].pCert) {
      std::fprintf(stderr, "the signer's certificate cannot be read\n");
    } else {
      PCCERT_CONTEXT cert = signer->pasCertChain[0].pCert;
      std::wstring common = certificateName(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, nullptr);
      std::wstring organisation =
          certificateName(cert, CERT_NAME_ATTR_TYPE, const_cast<char*>(szOID_ORGANIZATION_NAME));
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      CERT_CHAIN_POLICY_STATUS policyStatus{};
      policyStatus.cbSize = sizeof policyStatus;
      const bool microsoftRoot =
          signer->pChainContext &&
          CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_MICROSOFT_ROOT, signer->pChainContext, &policy,
                                           &policyStatus) &&
          policyStatus.dwError == 0;
      if (!microsoftRoot) {
        std::fprintf(stderr, "the signature does not chain to a Microsoft root (0x%08lx)\n",
                     static_cast<unsigned long>(policyStatus.dwError));
        status = 2;
      } else if (common == kMicrosoft && organisation == kMicrosoft) {
        status = 0;
      } else {
        std::fprintf(stderr, "signed by \"%ls\" (%ls), not by %ls\n", common.c_str(), organisation.c_str(),
                     kMicrosoft);
        status = 2;
      }
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  LocalFree(argv);
  return status;
}
