// kestrune-sign: the publisher's side of update signing.
//
//   kestrune-sign keygen SECRET_KEY_FILE        new key pair; prints the public key
//   kestrune-sign public-key SECRET_KEY_FILE    prints the public key of a secret key file
//   kestrune-sign sign SECRET_KEY_FILE PACKAGE  prints the package's signature
//   kestrune-sign verify PUBLIC_KEY PACKAGE SIGNATURE
//
// Keys and signatures are Base64 text (standard alphabet, padded): the public key is what a
// release build is configured with, the signature is the manifest's "signature" member. The
// secret key file holds the 64-byte Ed25519 secret key in Base64 and is created readable by its
// owner only.
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

int usage()
{
    std::cerr << "usage:\n"
                 "  kestrune-sign keygen SECRET_KEY_FILE\n"
                 "  kestrune-sign public-key SECRET_KEY_FILE\n"
                 "  kestrune-sign sign SECRET_KEY_FILE PACKAGE\n"
                 "  kestrune-sign verify PUBLIC_KEY PACKAGE SIGNATURE\n";
    return 2;
}

std::string to_base64(const unsigned char *data, std::size_t size)
{
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Decodes Base64 text of exactly `size` bytes; white space around and inside is ignored.
std::optional<Bytes> from_base64(const std::string &text, std::size_t size)
{
    Bytes out(size);
    std::size_t length = 0;
    const char *end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL)
            != 0
        || length != size || end != text.data() + text.size())
        return std::nullopt;
    return out;
}

std::optional<Bytes> read_file(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return data;
}

std::optional<Bytes> read_secret_key(const char *path)
{
    const auto file = read_file(path);
    if (!file) {
        std::cerr << "kestrune-sign: cannot read " << path << "\n";
        return std::nullopt;
    }
    auto key = from_base64(std::string(file->begin(), file->end()), crypto_sign_SECRETKEYBYTES);
    if (!key)
        std::cerr << "kestrune-sign: " << path << " holds no secret key\n";
    return key;
}

// Creates `path` for its owner only; an existing file is never replaced.
bool write_new_private_file(const char *path, const std::string &text)
{
#ifdef _WIN32
    std::FILE *file = std::fopen(path, "wbx");
    if (!file)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
#else
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
#endif
}

int keygen(const char *secret_path)
{
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(public_key, secret_key);
    const bool written = write_new_private_file(secret_path, to_base64(secret_key, sizeof secret_key) + "\n");
    sodium_memzero(secret_key, sizeof secret_key);
    if (!written) {
        std::cerr << "kestrune-sign: cannot create " << secret_path << " (an existing file is never replaced)\n";
        return 1;
    }
    std::cout << to_base64(public_key, sizeof public_key) << "\n";
    return 0;
}

int print_public_key(const char *secret_path)
{
    auto secret_key = read_secret_key(secret_path);
    if (!secret_key)
        return 1;
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_ed25519_sk_to_pk(public_key, secret_key->data());
    sodium_memzero(secret_key->data(), secret_key->size());
    std::cout << to_base64(public_key, sizeof public_key) << "\n";
    return 0;
}

int sign(const char *secret_path, const char *package_path)
{
    auto secret_key = read_secret_key(secret_path);
    if (!secret_key)
        return 1;
    const auto package = read_file(package_path);
    if (!package) {
        sodium_memzero(secret_key->data(), secret_key->size());
        std::cerr << "kestrune-sign: cannot read " << package_path << "\n";
        return 1;
    }
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, package->data(), package->size(), secret_key->data());
    sodium_memzero(secret_key->data(), secret_key->size());
    std::cout << to_base64(signature, sizeof signature) << "\n";
    return 0;
}

int verify(const char *public_key_text, const char *package_path, const char *signature_text)
{
    const auto public_key = from_base64(public_key_text, crypto_sign_PUBLICKEYBYTES);
    const auto signature = from_base64(signature_text, crypto_sign_BYTES);
    const auto package = read_file(package_path);
    if (!public_key || !signature || !package) {
        std::cerr << "kestrune-sign: unreadable public key, signature or package\n";
        return 1;
    }
    if (crypto_sign_verify_detached(signature->data(), package->data(), package->size(), public_key->data()) != 0) {
        std::cerr << "kestrune-sign: the signature is not valid\n";
        return 1;
    }
    std::cout << "valid\n";
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (sodium_init() < 0) {
        std::cerr << "kestrune-sign: libsodium cannot be initialised\n";
        return 1;
    }
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 3)
        return keygen(argv[2]);
    if (command == "public-key" && argc == 3)
        return print_public_key(argv[2]);
    if (command == "sign" && argc == 4)
        return sign(argv[2], argv[3]);
    if (command == "verify" && argc == 5)
        return verify(argv[2], argv[3], argv[4]);
    return usage();
}
