// Owning handles for the OpenSSL objects the crypto service makes: each a unique_ptr that frees
// its object with the library's own free function.
#pragma once
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace sim::crypto {

template <auto Free>
struct OpenSslFree {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

template <typename T, auto Free>
using OpenSslHandle = std::unique_ptr<T, OpenSslFree<Free>>;

using BioPtr = OpenSslHandle<BIO, BIO_free>;
using EvpMdPtr = OpenSslHandle<EVP_MD, EVP_MD_free>;
using EvpMdCtxPtr = OpenSslHandle<EVP_MD_CTX, EVP_MD_CTX_free>;
using X509Ptr = OpenSslHandle<X509, X509_free>;
using X509StorePtr = OpenSslHandle<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = OpenSslHandle<X509_STORE_CTX, X509_STORE_CTX_free>;
using Pkcs7Ptr = OpenSslHandle<PKCS7, PKCS7_free>;
using Pkcs7SignerInfoPtr = OpenSslHandle<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using CmsPtr = OpenSslHandle<CMS_ContentInfo, CMS_ContentInfo_free>;
using TstInfoPtr = OpenSslHandle<TS_TST_INFO, TS_TST_INFO_free>;
using OpenSslBytesPtr = std::unique_ptr<unsigned char, OpenSslFree<[](unsigned char* p) { OPENSSL_free(p); }>>;

// A stack that holds X509 pointers it does not own (their owner lives longer).
inline void FreeX509StackShell(STACK_OF(X509) * stack) { sk_X509_free(stack); }
using X509StackView = OpenSslHandle<STACK_OF(X509), FreeX509StackShell>;
// A stack that owns its certificates.
inline void FreeX509Stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using X509StackPtr = OpenSslHandle<STACK_OF(X509), FreeX509Stack>;

}  // namespace sim::crypto
