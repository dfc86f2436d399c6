#include "output/digest.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <new>
#include <stdexcept>

#ifndef OMBRIX_CRYPTO_BUILTIN
#include <dlfcn.h>

#include "output/shared_object.h"

#ifndef OMBRIX_CRYPTO_LIBRARY
#error "OMBRIX_CRYPTO_LIBRARY must name libcrypto's file by its absolute path (set by CMake)"
#endif
#endif

namespace ombrix {

namespace {

// The entries of OpenSSL's libcrypto a digest uses, and SHA-256 fetched from
// its default provider once for the process: EVP_sha256() would make every
// EVP_DigestInit_ex fetch the algorithm anew, under a lock of the library's,
// where the threads of an ensemble each starting a unit's digest contended.
// EVP is OpenSSL's supported interface; the bare SHA256_* calls are
// deprecated since OpenSSL 3.
struct Crypto {
  decltype(&EVP_MD_fetch) md_fetch = nullptr;
  decltype(&EVP_MD_CTX_new) context_new = nullptr;
  decltype(&EVP_MD_CTX_free) context_free = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  const EVP_MD* sha256 = nullptr;
  std::string failure;  // why there is none, when there is none
};

#ifdef OMBRIX_CRYPTO_BUILTIN

// Linked in (an instrumented build, see CMakeLists.txt): nothing to load.
Crypto load_crypto() {
  return {&EVP_MD_fetch,
          &EVP_MD_CTX_new,
          &EVP_MD_CTX_free,
          &EVP_DigestInit_ex,
          &EVP_DigestUpdate,
          &EVP_DigestFinal_ex,
          EVP_MD_fetch(nullptr, "SHA256", nullptr),
          {}};
}

#else

template <class Function>
bool bind(void* library, const char* name, Function& function) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym returns every symbol as void*
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// libcrypto is loaded only when a digest is first taken, so that a run that
// takes none (most single runs) does not pay for mapping and relocating it
// at start-up, which was a fifth of the program's. It is the file the
// program was built against, by its absolute path: never one the
// environment or the working folder would put first. Kept until the end.
Crypto load_crypto() {
  Crypto crypto;
  const std::string path = OMBRIX_CRYPTO_LIBRARY;
  std::string failure;
  void* library = open_shared_object(path, failure);
  if (library == nullptr) {
    crypto.failure = "could not be loaded: " + failure;
    return crypto;
  }
  if (!bind(library, "EVP_MD_fetch", crypto.md_fetch) ||
      !bind(library, "EVP_MD_CTX_new", crypto.context_new) ||
      !bind(library, "EVP_MD_CTX_free", crypto.context_free) ||
      !bind(library, "EVP_DigestInit_ex", crypto.init) || !bind(library, "EVP_DigestUpdate", crypto.update) ||
      !bind(library, "EVP_DigestFinal_ex", crypto.final)) {
    crypto.failure = "\"" + path + "\" lacks an entry of OpenSSL 3's EVP interface";
    return crypto;
  }
  crypto.sha256 = crypto.md_fetch(nullptr, "SHA256", nullptr);
  return crypto;
}

#endif

// The loaded entries; throws, with one line, when there are none (the
// program catches it: no digest can be taken without them).
const Crypto& crypto() {
  static const Crypto loaded = load_crypto();
  if (loaded.sha256 == nullptr)
    throw std::runtime_error("cannot take SHA-256 digests: OpenSSL's libcrypto " +
                             (loaded.failure.empty() ? std::string("has no SHA-256") : loaded.failure));
  return loaded;
}

}  // namespace

struct Sha256::State {
  const Crypto& library = crypto();
  EVP_MD_CTX* context = nullptr;
  State() : context(library.context_new()) {
    if (context == nullptr || library.init(context, library.sha256, nullptr) != 1) {
      library.context_free(context);
      throw std::bad_alloc();
    }
  }
  ~State() { library.context_free(context); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  State(State&&) = delete;
  State& operator=(State&&) = delete;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
// Defaulted here because unique_ptr needs the complete State to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::add(std::span<const std::byte> bytes) {
  // Cannot fail for a context that EVP_DigestInit_ex set up.
  state_->library.update(state_->context, bytes.data(), bytes.size());
}

void Sha256::add(std::string_view text) {
  add(std::as_bytes(std::span<const char>(text.data(), text.size())));
}

std::string Sha256::hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  state_->library.final(state_->context, digest.data(), &length);
  state_->library.init(state_->context, state_->library.sha256, nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * static_cast<std::size_t>(length));
  for (unsigned int i = 0; i < length; ++i) {
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 0xF];
  }
  return text;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.add(bytes);
  return digest.hex();
}

std::optional<std::string> file_sha256_hex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 digest;
  std::array<char, 1 << 16> buffer{};
  // A short last piece fails read() but still counts: 70,000 bytes come as 65,536, then 4,464. An
  // empty file skips the loop and gives the digest of no bytes.
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    digest.add(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    if (!in) break;
  }
  // Reaching the end sets only eof and fail; bad means a read error.
  if (in.bad()) return std::nullopt;
  return digest.hex();
}

}  // namespace ombrix
