#include "ArborFoundation/Crypto/ZSHA.h"

#include <openssl/evp.h>

#include <new>

#include "ArborFoundation/Data/ZData.h"

Z_DEFINE_CLASS_NAME(ZSHA);

void* ZSHA::conformsTo(ZClassName name) { return ZConformsToChain<ZSHA, ZObject>(this, name); }

struct ZSHA::Native {
    EVP_MD_CTX* context = nullptr;

    ~Native() { EVP_MD_CTX_free(context); }  // frees and cleanses
};

namespace {

const EVP_MD* digestForBits(int32_t bits) {
    switch (bits) {
        case 160:
            return EVP_sha1();
        case 224:
            return EVP_sha224();
        case 256:
            return EVP_sha256();
        default:
            return nullptr;
    }
}

ZRef<ZMutableData> digestOf(int32_t bits, const ZData* data) {
    ZRef<ZSHA> sha = ZSHA::shaWithBits(bits);
    if (!sha || sha->update(data).failed())
        return nullptr;
    return sha->final();
}

}  // namespace

ZSHA::ZSHA() = default;

ZSHA::~ZSHA() { delete m_native; }

ZRef<ZSHA> ZSHA::shaWithBits(int32_t bits) {
    ZRef<ZSHA> sha(new ZSHA);
    sha->initWithBits(bits);
    return sha;
}

ZRef<ZMutableData> ZSHA::digestSHA1(const ZData* data) { return digestOf(160, data); }
ZRef<ZMutableData> ZSHA::digestSHA224(const ZData* data) { return digestOf(224, data); }
ZRef<ZMutableData> ZSHA::digestSHA256(const ZData* data) { return digestOf(256, data); }

void ZSHA::initWithBits(int32_t bits) {
    delete m_native;
    m_native = nullptr;
    m_bits = bits;
    m_output = nullptr;
    m_isFailed = false;
    const EVP_MD* md = digestForBits(bits);
    if (!md)
        return;
    m_native = new Native;
    if (!(m_native->context = EVP_MD_CTX_new()) ||
        EVP_DigestInit_ex(m_native->context, md, nullptr) != 1)
        m_isFailed = true;
}

ZResult ZSHA::update(const ZData* data) {
    if (!m_native || m_isFailed || m_output)
        return kZErrFail;
    const size_t n = data ? data->length() : 0;
    if (n == 0)
        return kZOK;
    if (EVP_DigestUpdate(m_native->context, data->bytes(), n) != 1) {
        m_isFailed = true;
        return kZErrFail;
    }
    return kZOK;
}

ZRef<ZMutableData> ZSHA::final() {
    if (m_output)
        return m_output;
    if (!m_native || m_isFailed)
        return nullptr;
    const size_t length = static_cast<size_t>(m_bits / 8);
    ZRef<ZMutableData> output = ZMutableData::dataWithLength(length);
    unsigned int written = 0;
    if (!output || output->length() != length ||
        EVP_DigestFinal_ex(m_native->context, static_cast<unsigned char*>(output->mutableBytes()), &written) != 1 ||
        written != length) {
        m_isFailed = true;
        return nullptr;
    }
    m_output = output;
    return output;
}
