// Ed25519 keys of journal checkpoints: key files, signatures and their checks.
#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "graph/journal_lines.h"
#include "mobrel/graph/journal.h"
#include "util/hex.h"

namespace mobrel {
namespace {

// The reader's signature length must match libsodium's detached signature size.
static_assert(journal_lines::kSignatureBytes == crypto_sign_BYTES);

// The 64 hex digits of a key file, with at most a line feed after them.
std::variant<std::array<std::uint8_t, 32>, std::string> read_key_file(const std::string& path,
                                                                      std::string_view what) {
  // At most 66 bytes are read. For example, 64 digits and a line feed give 65 bytes and then 64
  // characters once the line feed is removed, while a longer file keeps more than 64 characters
  // and is refused. The buffer held key material, so it is zeroed after parsing.
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read the " + std::string(what) + " " + path + ": " + std::strerror(errno);
  std::string text(66, '\0');  // the digits and a line feed; one byte more is too long
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.ends_with('\n')) text.pop_back();
  std::array<std::uint8_t, 32> bytes{};
  const bool read = read_hex(text, bytes);
  sodium_memzero(text.data(), text.size());
  if (!read)
    return "the " + std::string(what) + " " + path +
           " does not hold 64 lower-case hex digits (the key's 32 bytes)";
  return bytes;
}

}  // namespace

// Fails when the checkpoint has no signature or it is not hex of signature length. Otherwise the
// signature is checked over signed_digest, the chain digest the reader computed from the text
// before the signature member.
bool checkpoint_signed_by(const JournalEntry& checkpoint, const PublicKey& key) {
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  if (!checkpoint.signature || !read_hex(*checkpoint.signature, signature)) return false;
  return crypto_sign_verify_detached(signature.data(), checkpoint.signed_digest.data(),
                                     checkpoint.signed_digest.size(), key.data()) == 0;
}

// The file holds the 32-byte seed. The signing key is derived from it and the seed inside the
// variant is zeroed. The public half is computed only because the libsodium call requires it.
std::variant<SigningKey, std::string> read_signing_key(const std::string& path) {
  auto seed = read_key_file(path, "signing key");
  if (auto* error = std::get_if<std::string>(&seed)) return *error;
  SigningKey key{};
  PublicKey public_key{};
  if (sodium_init() < 0) return std::string("the signing library cannot start");
  crypto_sign_seed_keypair(public_key.data(), key.data(),
                           std::get<std::array<std::uint8_t, 32>>(seed).data());
  sodium_memzero(std::get<std::array<std::uint8_t, 32>>(seed).data(), 32);
  return key;
}

std::variant<PublicKey, std::string> read_public_key(const std::string& path) {
  auto bytes = read_key_file(path, "public key");
  if (auto* error = std::get_if<std::string>(&bytes)) return *error;
  return std::get<std::array<std::uint8_t, 32>>(bytes);
}

PublicKey public_key_of(const SigningKey& key) {
  PublicKey out{};
  crypto_sign_ed25519_sk_to_pk(out.data(), key.data());
  return out;
}

// The return type has no error case, so a failed sodium_init aborts.
SigningKey new_signing_key() {
  if (sodium_init() < 0) std::abort();
  SigningKey key{};
  PublicKey public_key{};
  crypto_sign_keypair(public_key.data(), key.data());
  return key;
}

// Only the seed is written, as hex with a line feed; the extracted seed is zeroed once the text is
// made.
std::string signing_key_text(const SigningKey& key) {
  std::array<std::uint8_t, 32> seed{};
  crypto_sign_ed25519_sk_to_seed(seed.data(), key.data());
  std::string text = hex_of(seed) + "\n";
  sodium_memzero(seed.data(), seed.size());
  return text;
}

std::string public_key_text(const PublicKey& key) { return hex_of(key) + "\n"; }

}  // namespace mobrel
