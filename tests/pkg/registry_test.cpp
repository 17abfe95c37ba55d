// The registry client against file-URL registries made by publish, the cache's
// location and name checks, the lockfile, and install's use of the lock.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/files.h"
#include "foundation/sha256.h"
#include "pkg/http_client.h"
#include "pkg/install.h"
#include "pkg/publish.h"
#include "pkg/registry_client.h"
#include "support/temp_dir.h"

namespace {

using kvor::test::readText;
using kvor::test::ScopedEnv;
using kvor::test::TempDir;
namespace fs = std::filesystem;

// A private HOME (USERPROFILE unset) and a file-URL registry in a scratch directory.
class RegistryTest : public testing::Test {
protected:
    // Must stay the first member: the initialisers below read it, and since members are destroyed
    // in reverse order the directory outlives the environment overrides.
    TempDir dir;
    ScopedEnv home{"HOME", dir / "home"};
    // USERPROFILE wins over HOME when it is set, so an inherited value would move the cache out of
    // the scratch directory.
    ScopedEnv profile{"USERPROFILE", std::nullopt};
    // The reg directory does not exist until a publish succeeds, which lets the refusal tests
    // check that it is still absent.
    ScopedEnv registry{"KVOR_REGISTRY", "file://" + dir.path() + "/reg"};
    // Cleared, like the signature setting below, so that the environment of whoever runs the tests
    // cannot change the results.
    ScopedEnv mirrors{"KVOR_REGISTRY_MIRRORS", std::nullopt};
    ScopedEnv requireSig{"KVOR_REQUIRE_SIG", std::nullopt};

    std::string cache() const { return dir.path() + "/home/.kvor/packages"; }

    // Builds a one-file package and publishes it into reg. The source directory depends on name
    // and version alone, so publishing the same version again with another body overwrites
    // lib.kvor and yields an archive with other bytes. The result is returned unchecked; callers
    // assert on ok.
    kvor::PublishResult publish(const std::string& name, const std::string& version, const std::string& body = "x") {
        const std::string src = dir.path() + "/src-" + name + "-" + version;
        dir.write("src-" + name + "-" + version + "/kvor.pkg.toml",
                  "name = \"" + name + "\"\nversion = \"" + version + "\"\nentry = \"lib.kvor\"\n");
        dir.write("src-" + name + "-" + version + "/lib.kvor", body);
        return kvor::publishPackage(src, dir / "reg");
    }

    // Names in the cache directory other than the git cache.
    std::vector<std::string> cacheEntries() const {
        std::vector<std::string> names;
        // Before the first fetch the cache may not exist, and iterating a missing directory would
        // throw.
        if (!fs::exists(cache())) return names;
        for (const auto& e : fs::directory_iterator(cache())) names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before tests compare
        // them.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The check returns an error text, empty when the part is usable. Dots matter only when ".." is a
// whole component, so "a..b" and "..x" pass while "x/.." does not. A backslash separates
// components just like a slash, on this platform too.
TEST(PackageCacheTest, PathPartsThatLeaveTheCacheAreRefused) {
    const char* refused[] = {"", "..", "../x", "x/..", "a/../b", "a\\..\\b", "/abs", "\\abs", "a:b", "1.0.0-a/../../x"};
    for (const char* value : refused) EXPECT_NE(kvor::checkPathPart("nome", value), "") << value;
    const char* usable[] = {"json", "a/b", "1.0.0-rc.1+b5", "..x", "x..", ".hidden", "a..b"};
    for (const char* value : usable) EXPECT_EQ(kvor::checkPathPart("nome", value), "") << value;
    EXPECT_EQ(kvor::checkPathPart("nome", "../x"), "nome recusado (caminho inseguro): '../x'");
}

TEST(PackageCacheTest, APackageNameIsOnePathComponent) {
    const char* refused[] = {".", "..", "a/b", "a\\b", "a:b", "geo@1.0.0", "../x", "a\tb", "a\x7f"};
    for (const char* name : refused) EXPECT_NE(kvor::checkPackageName(name), "") << name;
    const char* usable[] = {"geo", "..x", "x..", ".hidden", "my-pkg_2", "Geo.Maps"};
    for (const char* name : usable) EXPECT_EQ(kvor::checkPackageName(name), "") << name;
    EXPECT_EQ(kvor::checkPackageName(""), "nome de pacote vazio");
}

// An unset variable (nullopt) and one set to the empty string are separate cases, and both must
// fall through to the next choice. With neither usable the result is empty rather than an error.
TEST(PackageCacheTest, HomeIsUserProfileThenHomeEachOnlyWhenNotEmpty) {
    struct Case {
        std::optional<std::string> profile, home;
        std::string expected;
    };
    const Case cases[] = {
        {"/p", "/h", "/p"}, {"", "/h", "/h"}, {std::nullopt, "/h", "/h"}, {"", "", ""}, {std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        ScopedEnv p("USERPROFILE", c.profile);
        ScopedEnv h("HOME", c.home);
        EXPECT_EQ(kvor::userHomeDir(), c.expected);
    }
}

TEST(PackageCacheTest, RegistryBaseAndList) {
    struct Case {
        std::optional<std::string> registry, mirrors;
        std::string base;
        std::vector<std::string> list;
    };
    const Case cases[] = {
        {"http://r", "http://a,http://b", "http://r", {"http://r", "http://a", "http://b"}},
        {"", "http://a,http://b", "http://a", {"http://a", "http://b"}},
        {std::nullopt, ",http://a", "", {"", "http://a"}},
        {std::nullopt, "http://a,,http://b,", "http://a", {"http://a", "", "http://b"}},
        {std::nullopt, std::nullopt, "", {}},
    };
    for (const Case& c : cases) {
        ScopedEnv r("KVOR_REGISTRY", c.registry);
        ScopedEnv m("KVOR_REGISTRY_MIRRORS", c.mirrors);
        EXPECT_EQ(kvor::registryBaseUrl(), c.base);
        EXPECT_EQ(kvor::registryList(), c.list);
    }
}

TEST_F(RegistryTest, WithoutARegistryAFetchFailsBeforeAnyRequest) {
    ScopedEnv none("KVOR_REGISTRY", std::nullopt);
    kvor::FetchResult r = kvor::fetchPackage("json");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "nenhum registro configurado (defina KVOR_REGISTRY)");
    // No registry is set here either, so this also fixes the order of the checks: the empty name
    // before the at sign is reported first.
    EXPECT_EQ(kvor::fetchPackage("@1.0.0").error, "nome de pacote vazio");
}

TEST_F(RegistryTest, FileUrlsReadWholeFilesAndDirectoriesAreMissing) {
    dir.write("f.bin", std::string("a\0b", 3));
    kvor::HttpResponse f = kvor::httpGet("file://" + dir.path() + "/f.bin");
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, std::string("a\0b", 3));
    // The count includes the NUL byte, so the body is handled by length and not as a C string.
    EXPECT_EQ(f.received, 3);
    kvor::HttpResponse d = kvor::httpGet("file://" + dir.path());
    EXPECT_EQ(d.status, 404);
    EXPECT_EQ(d.error, "arquivo não encontrado: " + dir.path());
    // The third argument limits the size: three bytes exceed two, and the result is status 0, as
    // for an unsupported scheme, not the 404 of a missing file.
    EXPECT_EQ(kvor::httpGet("file://" + dir.path() + "/f.bin", {}, 2).status, 0);
    kvor::HttpResponse refused = kvor::httpGet("ftp://127.0.0.1/x");
    EXPECT_EQ(refused.status, 0);
    EXPECT_NE(refused.error, "");
}

TEST_F(RegistryTest, FetchResolvesInstallsAndThenHitsTheCache) {
    ASSERT_TRUE(publish("geo", "1.2.0").ok);
    ASSERT_TRUE(publish("geo", "1.10.0").ok);
    ASSERT_TRUE(publish("geo", "2.0.0").ok);
    kvor::FetchResult r = kvor::fetchPackage("geo@^1.0.0");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.version, "1.10.0");
    EXPECT_EQ(r.installDir, cache() + "/geo@1.10.0");
    EXPECT_EQ(r.digest, kvor::sha256Hex(readText(dir / "reg/geo/1.10.0.tar.gz")));
    EXPECT_EQ(r.source, "file://" + dir.path() + "/reg/geo/1.10.0.tar.gz");
    EXPECT_EQ(readText(r.installDir + "/lib.kvor"), "x");
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{"geo@1.10.0"});

    // A cache hit still names the archive that the cached copy came from.
    kvor::FetchResult again = kvor::fetchPackage("geo@^1.0.0");
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.source, r.source);
    EXPECT_EQ(again.digest, r.digest);
    EXPECT_EQ(kvor::fetchPackage("geo@^3.0.0").error, "nenhuma versão casa com '^3.0.0'");
}

TEST_F(RegistryTest, AStaleDirectoryIsReplacedAndAFailedFetchAddsNothing) {
    ASSERT_TRUE(publish("geo", "1.0.0").ok);
    // A directory left without a manifest is never a hit; its leftovers go away.
    dir.write("home/.kvor/packages/geo@1.0.0/leftover", "half");
    kvor::FetchResult r = kvor::fetchPackage("geo");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(fs::exists(r.installDir + "/leftover"));
    EXPECT_TRUE(fs::exists(r.installDir + "/kvor.pkg.toml"));

    // Same version, other bytes than the index names: nothing is added.
    ASSERT_TRUE(publish("bad", "1.0.0").ok);
    // The archive changes after publish has recorded its digest, so the download itself succeeds
    // and the comparison fails.
    dir.write("reg/bad/1.0.0.tar.gz", "tampered");
    kvor::FetchResult bad = kvor::fetchPackage("bad");
    EXPECT_FALSE(bad.ok);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the digests that follow are not compared.
    EXPECT_EQ(bad.error.rfind("SHA-256 mismatch: esperado ", 0), 0u) << bad.error;
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{"geo@1.0.0"});

    // An archive that verifies but does not unpack leaves nothing either.
    ASSERT_TRUE(publish("cut", "1.0.0").ok);
    const std::string whole = readText(dir / "reg/cut/1.0.0.tar.gz");
    // Ten bytes take away the 8-byte gzip trailer and the last two bytes of compressed data.
    dir.write("reg/cut/1.0.0.tar.gz", whole.substr(0, whole.size() - 10));
    // With the digest file removed and an index without a dist entry, no digest is left to
    // compare. Otherwise the fetch would stop at the mismatch and never reach the unpacking step
    // under test.
    fs::remove(dir / "reg/cut/1.0.0.sha256");
    dir.write("reg/cut/index.json", R"({"versions":["1.0.0"]})");
    const std::string cut = kvor::fetchPackage("cut").error;
    EXPECT_EQ(cut.rfind("falha ao extrair tarball: gunzip falhou para ", 0), 0u) << cut;
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{"geo@1.0.0"});
}

TEST_F(RegistryTest, IndexTarUrlsMustStayOnTheRegistry) {
    ASSERT_TRUE(publish("geo", "1.0.0").ok);
    struct Case {
        std::string tar;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9/geo.tar.gz", false},
        {"https://example.invalid/geo.tar.gz", false},
        {"file://" + dir.path() + "/reg/geo/1.0.0.tar.gz", true},
    };
    for (const Case& c : cases) {
        // The first literal ends with the quote that opens the JSON string, and the last one
        // begins with the quote that closes it. The entry carries no sha256, so the URL alone
        // decides the outcome.
        dir.write("reg/geo/index.json", R"({"versions":["1.0.0"],"dist":{"1.0.0":{"tar":")" + c.tar + R"("}}})");
        kvor::FetchResult r = kvor::fetchPackage("geo");
        EXPECT_EQ(r.ok, c.allowed) << c.tar << ": " << r.error;
        if (!c.allowed) {
            EXPECT_EQ(r.error, "URL do tarball fora do registro recusada: " + c.tar);
        }
        // Clears the cache so that no case can be answered from a copy that another case
        // installed.
        fs::remove_all(cache());
    }
}

TEST_F(RegistryTest, IndexErrorsAreReported) {
    struct Case {
        std::string index, error;
    };
    // The cases are a root that is not an object, a version item that is a number too large for a
    // double, and text that ends early. The expected texts are compared as prefixes, since the
    // parser's own detail may follow.
    const Case cases[] = {
        {"[1]", "index.json inválido"},
        {"{\"versions\":[1e999999]}", "index.json ilegível: o item 0 de 'versions' não é um texto"},
        {"{", "index.json JSON inválido: JSON: "},
    };
    for (const Case& c : cases) {
        dir.write("reg/p/index.json", c.index);
        kvor::FetchResult r = kvor::fetchPackage("p");
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
    }
    EXPECT_EQ(kvor::fetchPackage("nothing").error, "falha ao buscar index.json (status 404): arquivo não encontrado: " +
                                                        dir.path() + "/reg/nothing/index.json");
    // The name is refused with a message that quotes it, so the path never becomes part of a
    // registry URL.
    EXPECT_NE(kvor::fetchPackage("../x").error.find("'../x'"), std::string::npos);
}

// Publishing 1.9.0 again replaces its entry: it is neither listed twice nor moved behind 1.10.0.
// The keys of dist run in byte order instead, where "1.10.0" precedes "1.9.0". Digests are
// computed from the files now in the registry, so the entry must describe the republished archive.
TEST_F(RegistryTest, PublishWritesTheIndexInItsOrder) {
    ASSERT_TRUE(publish("geo", "1.9.0").ok);
    ASSERT_TRUE(publish("geo", "1.10.0").ok);
    ASSERT_TRUE(publish("geo", "1.9.0", "republished").ok);
    auto digest = [&](const std::string& v) { return kvor::sha256Hex(readText(dir / ("reg/geo/" + v + ".tar.gz"))); };
    EXPECT_EQ(readText(dir / "reg/geo/index.json"),
              R"({"name":"geo","versions":["1.9.0","1.10.0"],"dist":{"1.10.0":{"tar":"1.10.0.tar.gz","sha256":")" +
                  digest("1.10.0") + R"("},"1.9.0":{"tar":"1.9.0.tar.gz","sha256":")" + digest("1.9.0") + R"("}}})");
    EXPECT_EQ(readText(dir / "reg/geo/1.9.0.sha256"), digest("1.9.0") + "\n");
}

TEST_F(RegistryTest, PublishRefusesNamesAndOutputsThatLeaveTheRegistry) {
    struct Case {
        std::string name, version, out, error;
    };
    const Case cases[] = {
        {"../x", "1.0.0", "reg",
         "campo 'name' do manifesto: nome de pacote recusado: '../x' (um nome não contém '/', '\\', ':', '@' nem "
         "caracteres de controle, e não é '.' nem '..')"},
        {"ok", "1.0.0-a/../../x", "reg",
         "versão '1.0.0-a/../../x' não segue SemVer (MAJOR.MINOR.PATCH sem zeros à esquerda, '-pre' e '+build' "
         "opcionais)"},
        {"ok", "1.0.0", "http://127.0.0.1:9/reg",
         "publish grava apenas em um diretório local, não em 'http://127.0.0.1:9/reg' (use --out)"},
        {"ok", "1.0", "reg",
         "versão '1.0' não segue SemVer (MAJOR.MINOR.PATCH sem zeros à esquerda, '-pre' e '+build' opcionais)"},
    };
    for (const Case& c : cases) {
        TempDir pkg;
        pkg.write("kvor.pkg.toml", "name = \"" + c.name + "\"\nversion = \"" + c.version + "\"\n");
        pkg.write("a.kvor", "");
        // A URL is passed on as it stands; joined to the scratch directory it would become an
        // ordinary local path and miss the check.
        const std::string out = c.out.rfind("http", 0) == 0 ? c.out : dir / c.out;
        kvor::PublishResult r = kvor::publishPackage(pkg.path(), out);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }
    // This is where "../x" would land when resolved from reg.
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(dir / "reg"));
    // Relative to the working directory: a URL taken for a path would create a directory of this
    // name.
    EXPECT_FALSE(fs::exists("http:"));
}

TEST_F(RegistryTest, PublishRefusesAManifestThatLeavesOutOrMisnamesAField) {
    struct Case {
        std::string manifestFile, manifest, error;
    };
    // The percent sign stands for the name, which the lambda below fills in on a fresh copy for
    // each case.
    const std::string refusedName = "nome de pacote recusado: '%' (um nome não contém '/', '\\', ':', '@' nem "
                                    "caracteres de controle, e não é '.' nem '..')";
    auto refused = [&](const std::string& name) {
        std::string text = refusedName;
        return "campo 'name' do manifesto: " + text.replace(text.find('%'), 1, name);
    };
    // The version written as the number 1 counts as absent because it is not a string. Both
    // manifest formats must name the same missing fields, and a percent sign at the end of an
    // expected text stands for the package directory.
    const Case cases[] = {
        {"kvor.pkg.toml", "version = \"1.0.0\"\n", "manifesto não contém campo 'name'"},
        {"kvor.pkg.toml", "name = \"geo\"\n", "manifesto não contém campo 'version'"},
        {"kvor.pkg.toml", "name = \"geo\"\nversion = 1\n", "manifesto não contém campo 'version'"},
        {"package.kvpkg", R"({"name":"geo"})", "manifesto não contém campo 'version'"},
        {"package.kvpkg", R"({"version":"1.0.0"})", "manifesto não contém campo 'name'"},
        {"kvor.pkg.toml", "name = \"a/b\"\nversion = \"1.0.0\"\n", refused("a/b")},
        {"kvor.pkg.toml", "name = \"geo@2\"\nversion = \"1.0.0\"\n", refused("geo@2")},
        {"kvor.pkg.toml", "name = \".\"\nversion = \"1.0.0\"\n", refused(".")},
        {"kvor.pkg.toml", "name = \"geo\"\nversion = \"1.0.0\"\nsources = [\"a.kvor\", \"gone.kvor\"]\n",
         "campo 'sources' do manifesto: o arquivo 'gone.kvor' não existe em %"},
        {"kvor.pkg.toml", "name = \"geo\"\nversion = \"1.0.0\"\nentry = \"main.kvor\"\n",
         "campo 'entry' do manifesto: o arquivo 'main.kvor' não existe em %"},
        {"kvor.pkg.toml", "name = \"geo\"\nversion = \"1.0.0\"\nsources = [\"build/gen.kvor\"]\n",
         "campo 'sources' do manifesto: o arquivo 'build/gen.kvor' não estaria no pacote (fora do diretório, oculto "
         "ou em um diretório que não se empacota)"},
    };
    for (const Case& c : cases) {
        TempDir pkg;
        pkg.write(c.manifestFile, c.manifest);
        pkg.write("a.kvor", "");
        // The file exists in every case, so the refusal of build/gen.kvor comes from its directory
        // being left out of archives, not from a missing file.
        pkg.write("build/gen.kvor", "");
        std::string expected = c.error;
        // The directory is created inside the loop, so its path can be filled in only now. Only a
        // final percent sign is replaced.
        if (expected.ends_with("%")) expected.replace(expected.size() - 1, 1, pkg.path());
        kvor::PublishResult r = kvor::publishPackage(pkg.path(), dir / "reg");
        EXPECT_FALSE(r.ok) << c.manifest;
        EXPECT_EQ(r.error, expected) << c.manifest;
    }
    EXPECT_FALSE(fs::exists(dir / "reg"));
    // Listed files that the archive holds, spelled with a "./", pass.
    TempDir pkg;
    // The empty item in sources is accepted too and does not count as a missing file.
    pkg.write("kvor.pkg.toml", "name = \"geo\"\nversion = \"1.0.0\"\nsources = [\"./src/a.kvor\", \"\"]\n");
    pkg.write("src/a.kvor", "");
    kvor::PublishResult ok = kvor::publishPackage(pkg.path(), dir / "reg");
    EXPECT_TRUE(ok.ok) << ok.error;
}

// Byte order puts capitals first, and "B.kvor" before "Build/x" because a dot sorts below a
// letter. The match on build is case-sensitive, so Build stays in while build goes. In sub only
// keep remains: archives, digests and temporary files are left out at any depth tried here.
TEST_F(RegistryTest, ListingSkipsHiddenBuildLinksAndArtifactsInByteOrder) {
    TempDir pkg;
    for (const char* f : {"kvor.pkg.toml", "b.kvor", "B.kvor", "Build/x", ".hidden", ".git/config", "build/out",
                          "node_modules/m", "sub/a.tar.gz", "sub/z.sha256", "sub/t.tmp", "package.lock", "sub/keep"})
        pkg.write(f, "x");
    fs::create_directory_symlink(dir.path(), pkg / "linked");
    std::vector<kvor::ArchiveFile> files;
    kvor::listPackageFiles(pkg.path(), "", files);
    std::vector<std::string> rel;
    for (const auto& f : files) rel.push_back(f.archivePath);
    EXPECT_EQ(rel, (std::vector<std::string>{"B.kvor", "Build/x", "b.kvor", "kvor.pkg.toml", "sub/keep"}));
}

TEST_F(RegistryTest, LockfileRoundTripsSortedAndDropsUnnamedEntries) {
    // The entries are given in reverse order, so the expected text shows that the writer sorts
    // them by name.
    std::vector<kvor::LockEntry> entries = {{"zeta", "1.0.0", "u", "s", 5}, {"Alpha", "local", "path:x", "", 7}};
    ASSERT_TRUE(kvor::writeLockfile(dir.path(), entries));
    EXPECT_EQ(readText(dir / "package.lock"),
              R"({"lockfileVersion":1,"packages":[{"name":"Alpha","version":"local","url":"path:x","sha256":"","mtime":7},)"
              R"({"name":"zeta","version":"1.0.0","url":"u","sha256":"s","mtime":5}]})");
    std::vector<kvor::LockEntry> read = kvor::readLockfile(dir.path());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].name, "Alpha");
    EXPECT_EQ(read[1].mtime, 5);
    // The entry whose name is a number and the bare 7 are dropped without failing the rest. An
    // mtime of 2.9 is truncated to 2, and true reads as 1.
    dir.write("package.lock", R"({"packages":[{"name":3},{"name":"a","mtime":2.9},7,{"name":"b","mtime":true}]})");
    read = kvor::readLockfile(dir.path());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].mtime, 2);
    EXPECT_EQ(read[1].mtime, 1);
    // A file that is empty, malformed or of the wrong shape reads as no entries, the caller
    // getting no exception.
    for (const char* bad : {"", "[]", "{\"packages\":{}}", "{"}) {
        dir.write("package.lock", bad);
        EXPECT_TRUE(kvor::readLockfile(dir.path()).empty()) << bad;
    }
}

// Follows one lock through its states: written from a first install, used while the packages are
// cached, used to restore a deleted package, and finally in conflict with the registry and with
// the manifest. Each stage builds on the files the one before it left, so the order matters.
TEST_F(RegistryTest, InstallRefetchesALockedPackageOnlyWhenItsDirectoryIsGone) {
    ASSERT_TRUE(publish("geo", "1.0.0").ok);
    dir.write("app/kvor.pkg.toml", "name = \"app\"\nversion = \"0.1.0\"\n[dependencies]\ngeo = \"^1.0.0\"\nlib = \"1.0.0\"\n");
    ASSERT_TRUE(publish("lib", "1.0.0").ok);
    ASSERT_TRUE(publish("lib", "1.1.0").ok);
    kvor::InstallResult first = kvor::installDependencies(dir / "app", false);
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_EQ(first.entries.size(), 3u);
    EXPECT_EQ(first.entries[1].name, "lib");
    // A bare version is exact: 1.1.0 is in the registry as well but is not chosen.
    EXPECT_EQ(first.entries[1].version, "1.0.0");
    // The test stores the returned entries itself; the installs below, run with the frozen flag,
    // depend on this file.
    ASSERT_TRUE(kvor::writeLockfile(dir / "app", first.entries));

    // Present: no request at all (the registry may even be gone).
    fs::rename(dir / "reg", dir / "reg.away");
    kvor::InstallResult again = kvor::installDependencies(dir / "app", true);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.entries[0].mtime, first.entries[0].mtime);
    fs::rename(dir / "reg.away", dir / "reg");

    // Gone: fetched again at the locked version and checked against the lock.
    fs::remove_all(cache() + "/geo@1.0.0");
    ASSERT_TRUE(kvor::installDependencies(dir / "app", true).ok);
    EXPECT_TRUE(fs::exists(cache() + "/geo@1.0.0/kvor.pkg.toml"));
    fs::remove_all(cache() + "/geo@1.0.0");
    // The new publish updates archive and index together, so they agree with each other; only the
    // digest in the lock can reveal the change.
    ASSERT_TRUE(publish("geo", "1.0.0", "other bytes").ok);
    kvor::InstallResult mismatch = kvor::installDependencies(dir / "app", true);
    EXPECT_FALSE(mismatch.ok);
    EXPECT_NE(mismatch.error.find("SHA-256 mismatch"), std::string::npos) << mismatch.error;
    // The directory was removed before the attempt, so its absence shows that the mismatched
    // archive was not installed.
    EXPECT_FALSE(fs::exists(cache() + "/geo@1.0.0"));

    // At this point geo is neither cached nor able to match its locked digest, yet the error must
    // name abc, the dependency that the lock does not list.
    dir.write("app/kvor.pkg.toml", "name = \"app\"\n[dependencies]\ngeo = \"^1.0.0\"\nabc = \"*\"\n");
    EXPECT_EQ(kvor::installDependencies(dir / "app", true).error, "frozen-lockfile: abc não está no lockfile");
}

}  // namespace
