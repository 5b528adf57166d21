/*
 * Encrypts and decrypts byte buffers with AES-256-GCM under a key that is never stored itself.
 * Both directions start in working_key, which loads a random master key from disk, creating it on
 * first use, and mixes it with the machine id through HKDF-SHA256. A blob is laid out as version
 * byte, nonce, ciphertext, tag, and unprotect relies on exactly the layout protect writes. The
 * master key file is the only lasting state: if it is lost or changed, blobs made with it no
 * longer decrypt.
 */
#include "oslayer/data_protection.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "oslayer/attributes.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/random.hpp"

namespace oslayer::data_protection {

namespace {

constexpr std::uint8_t kBlobVersion = 1;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
constexpr std::size_t kKeyLen = 32;
// One version byte plus the 12-byte nonce, so the ciphertext starts at offset 13.
constexpr std::size_t kHeaderLen = 1 + kNonceLen;

using Key = std::array<std::uint8_t, kKeyLen>;

IoError invalid(std::string text) { return IoError::with_text(IoErrorKind::InvalidData, std::move(text)); }

IoError gnutls_failure(const char* what, int rc) {
  return IoError::with_text(IoErrorKind::Other, std::string(what) + ": " + gnutls_strerror(rc));
}

// Returns the stored key if there is one, otherwise generates one and publishes it under the final
// name. Only a NotFound error leads to creation; a failed read or any other open error is
// returned, because a fresh key could not decrypt existing blobs.
IoResult<Key> load_or_create_master_key() {
  // One process-wide creator, so two threads never race to write different keys.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const auto path = master_key_path();
  // A relative folder is the current one: the key would be written, and
  // looked for, wherever the program happened to start.
  if (!path.is_absolute()) return std::unexpected(IoError::with_text(IoErrorKind::NotFound, kNoKeyFolderText));
  if (auto f = file::File::open(path, file::OpenMode::ReadOnly)) {
    auto bytes = f->read_to_end();
    if (!bytes) return std::unexpected(bytes.error());
    // A file of another size is reported and left in place, not replaced.
    if (bytes->size() != kKeyLen) return std::unexpected(invalid("data protection key has the wrong size"));
    Key key;
    std::memcpy(key.data(), bytes->data(), kKeyLen);
    return key;
  } else if (f.error().kind != IoErrorKind::NotFound) {
    return std::unexpected(f.error());
  }

  if (auto r = dirs::create_dir_all(path.parent_path()); !r) return std::unexpected(r.error());
  // The folder is restricted before any key bytes are written into it.
  if (auto r = attributes::restrict_to_owner(path.parent_path()); !r) return std::unexpected(r.error());
  Key key;
  if (auto r = random::fill_random(key); !r) return std::unexpected(r.error());
  // Written under a temporary name, owner-only from the first byte, then
  // linked into place: a crash never leaves a short key that would lock the
  // user out. The name is this attempt's own: two processes sharing one
  // temporary file could each link the other's bytes and keep a key that is
  // not the one stored, losing what they protect with it.
  auto tmp = path;
  tmp += ".";
  tmp += random::uuid_v4_simple();
  tmp += ".tmp";
  {
    auto f = file::File::open(tmp, file::OpenMode::CreateNew, 0600);
    if (!f) return std::unexpected(f.error());
    auto written = f->write_all(key);
    // Synced before linking, so the final name does not appear ahead of the bytes it refers to.
    if (written) written = f->sync_all();
    if (!written) {
      *f = file::File();
      (void)file::remove_file(tmp);
      return std::unexpected(written.error());
    }
  }
  // Another process may have created a key meanwhile; keep the first one.
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    // Saved at once, since removing the temporary file may overwrite errno.
    const int err = errno;
    (void)file::remove_file(tmp);
    if (err == EEXIST) {
      // link refuses to replace an existing name, unlike rename, so EEXIST means another creator
      // won. The key generated here is dropped and the stored one returned, so both processes
      // encrypt with the same key.
      auto f = file::File::open(path, file::OpenMode::ReadOnly);
      if (!f) return std::unexpected(f.error());
      auto bytes = f->read_to_end();
      if (!bytes) return std::unexpected(bytes.error());
      if (bytes->size() != kKeyLen) return std::unexpected(invalid("data protection key has the wrong size"));
      std::memcpy(key.data(), bytes->data(), kKeyLen);
      return key;
    }
    return std::unexpected(IoError::from_errno(err));
  }
  (void)file::remove_file(tmp);
  (void)file::sync_dir(path.parent_path());
  return key;
}

IoResult<Key> working_key() {
  auto master = load_or_create_master_key();
  if (!master) return std::unexpected(master.error());
  // Part of the derivation: changing this text changes the working key and makes existing blobs
  // undecryptable.
  const std::string salt = "vesk data protection v1";
  const std::string info = env::machine_id().value_or("");
  gnutls_datum_t key_d{master->data(), static_cast<unsigned>(master->size())};
  gnutls_datum_t salt_d{reinterpret_cast<unsigned char*>(const_cast<char*>(salt.data())),
                        static_cast<unsigned>(salt.size())};
  // 32 bytes because extract writes one whole SHA-256 digest.
  std::array<std::uint8_t, 32> prk{};
  if (int rc = gnutls_hkdf_extract(GNUTLS_MAC_SHA256, &key_d, &salt_d, prk.data()); rc < 0)
    return std::unexpected(gnutls_failure("key derivation failed", rc));
  gnutls_datum_t prk_d{prk.data(), static_cast<unsigned>(prk.size())};
  gnutls_datum_t info_d{reinterpret_cast<unsigned char*>(const_cast<char*>(info.data())),
                        static_cast<unsigned>(info.size())};
  Key out;
  if (int rc = gnutls_hkdf_expand(GNUTLS_MAC_SHA256, &prk_d, &info_d, out.data(), out.size()); rc < 0)
    return std::unexpected(gnutls_failure("key derivation failed", rc));
  return out;
}

// Releases the cipher handle on every return path. A copy would release the same handle twice, so
// it is passed by reference.
struct Aead {
  gnutls_aead_cipher_hd_t handle = nullptr;
  ~Aead() {
    if (handle) gnutls_aead_cipher_deinit(handle);
  }
};

IoResult<void> init_aead(Aead& aead, Key& key) {
  gnutls_datum_t key_d{key.data(), static_cast<unsigned>(key.size())};
  if (int rc = gnutls_aead_cipher_init(&aead.handle, GNUTLS_CIPHER_AES_256_GCM, &key_d); rc < 0)
    return std::unexpected(gnutls_failure("cipher setup failed", rc));
  return {};
}

}  // namespace

std::filesystem::path master_key_path() { return env::local_app_data() / "vesk-protect" / "master.key"; }

IoResult<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> data, std::string_view entropy) {
  auto key = working_key();
  if (!key) return std::unexpected(key.error());
  Aead aead;
  if (auto r = init_aead(aead, *key); !r) return std::unexpected(r.error());

  // Sized for the whole result: 5 bytes of data give 13 + 5 + 16 = 34.
  std::vector<std::uint8_t> blob(kHeaderLen + data.size() + kTagLen);
  blob[0] = kBlobVersion;
  // A fresh nonce for each blob, because GCM loses its protection when a nonce repeats under the
  // same key.
  if (auto r = random::fill_random(std::span(blob).subspan(1, kNonceLen)); !r)
    return std::unexpected(r.error());
  // Holds the room available going in and the bytes written coming out.
  std::size_t out_len = data.size() + kTagLen;
  // The entropy is authenticated as associated data but not stored in the blob, so the caller must
  // supply the same bytes to unprotect.
  if (int rc = gnutls_aead_cipher_encrypt(aead.handle, blob.data() + 1, kNonceLen, entropy.data(),
                                          entropy.size(), kTagLen, data.data(), data.size(),
                                          blob.data() + kHeaderLen, &out_len);
      rc < 0)
    return std::unexpected(gnutls_failure("protect failed", rc));
  blob.resize(kHeaderLen + out_len);
  return blob;
}

IoResult<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob, std::string_view entropy) {
  // The shortest valid blob is 13 + 16 = 29 bytes, for empty data. The size test comes first so
  // that blob[0] is not read from an empty span.
  if (blob.size() < kHeaderLen + kTagLen || blob[0] != kBlobVersion)
    return std::unexpected(invalid("not a protected data blob"));
  auto key = working_key();
  if (!key) return std::unexpected(key.error());
  Aead aead;
  if (auto r = init_aead(aead, *key); !r) return std::unexpected(r.error());
  // Still counts the tag: a 34-byte blob gets 21 bytes here, and the resize after decryption trims
  // them to the 5 of plaintext.
  std::vector<std::uint8_t> out(blob.size() - kHeaderLen);
  std::size_t out_len = out.size();
  // A different key, different entropy or altered ciphertext all fail the tag check and give the
  // same error, and no output is returned.
  if (int rc = gnutls_aead_cipher_decrypt(aead.handle, blob.data() + 1, kNonceLen, entropy.data(),
                                          entropy.size(), kTagLen, blob.data() + kHeaderLen,
                                          blob.size() - kHeaderLen, out.data(), &out_len);
      rc < 0)
    return std::unexpected(invalid("protected data cannot be unprotected by this user"));
  out.resize(out_len);
  return out;
}

}  // namespace oslayer::data_protection
