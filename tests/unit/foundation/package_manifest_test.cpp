/*
 * Drives loadPackageManifest through temporary packages and checks the resulting fields, defaults
 * and error texts. A package directory can hold a TOML or a JSON manifest; both fill the same
 * structure but differ in default version and in how odd values are treated. After parsing, the
 * entry and the sources must lie inside the package. Failures are reported through ok and error
 * instead of an exception, so tests look at ok before relying on the other fields.
 */
#include "foundation/package_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace {

using kvor::loadPackageManifest;
using kvor::PackageManifest;
using kvor::test::TempDir;

// Flattens the dependencies into one string, so a single comparison covers names, requirements,
// order and count.
std::string deps(const PackageManifest& m) {
    std::string out;
    for (const auto& [name, req] : m.dependencies) out += name + "=" + req + ";";
    return out;
}

// The brackets make an empty source visible: one empty name prints "[]", while no sources at all
// print nothing.
std::string sources(const PackageManifest& m) {
    std::string out;
    for (const std::string& s : m.sources) out += "[" + s + "]";
    return out;
}

// Repeats the path exactly as the caller passed it, whether that was a directory or a file.
std::string notFound(const std::string& path) {
    return "manifesto não encontrado em '" + path + "' (esperado kvor.pkg.toml ou package.kvpkg)";
}

TEST(PackageManifest, TomlForm) {
    TempDir dir;
    // Non-string requirements are turned into text: 2 gives "2", 1.5 gives "1.500000" with six
    // decimals, and true gives "*". The package name is read from the root keys, so the one under
    // [package] has no effect. With no entry key, the first source becomes the entry.
    dir.write("kvor.pkg.toml",
              "name = \"app\"\nversion = \"1.2.3\"\nbackend = \"llvm\"\nsources = [\"main.kvor\", \"util.kvor\"]\n"
              "[dependencies]\na = \"^1.0\"\nb = 2\nc = 1.5\nd = true\ne = -3\n[package]\nname = \"ignored\"\n");
    PackageManifest m = loadPackageManifest(dir.path());
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.name, "app");
    EXPECT_EQ(m.version, "1.2.3");
    EXPECT_EQ(m.backend, "llvm");
    EXPECT_EQ(m.entry, "main.kvor");
    EXPECT_EQ(sources(m), "[main.kvor][util.kvor]");
    EXPECT_EQ(deps(m), "a=^1.0;b=2;c=1.500000;d=*;e=-3;");
    EXPECT_EQ(m.manifestPath, dir / "kvor.pkg.toml");
}

TEST(PackageManifest, TomlDefaults) {
    // A value of the wrong type, such as version = 1, leaves the default in place. An empty first
    // source is kept in this form and makes the entry empty too, unlike in the JSON form.
    const struct {
        const char* text;
        const char* name;
        const char* version;
        const char* entry;
        const char* sources;
    } cases[] = {
        {"# just a comment\n", "pkg", "0.1.0", "", ""},
        {"sources = [\"\", \"a.kvor\"]\n", "pkg", "0.1.0", "", "[][a.kvor]"},
        {"version = 1\n", "pkg", "0.1.0", "", ""},
        {"[package]\nname = \"x\"\n", "pkg", "0.1.0", "", ""},
        {"entry = \"e.kvor\"\nsources = [\"a.kvor\"]\n", "pkg", "0.1.0", "e.kvor", "[a.kvor]"},
        {"name = x\r\nentry = lib.kvor\r\n", "x", "0.1.0", "lib.kvor", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("kvor.pkg.toml", c.text);
        PackageManifest m = loadPackageManifest(dir.path());
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_EQ(m.name, c.name);
        EXPECT_EQ(m.version, c.version);
        EXPECT_EQ(m.backend, "auto");
        EXPECT_EQ(m.entry, c.entry);
        EXPECT_EQ(sources(m), c.sources);
        EXPECT_TRUE(m.dependencies.empty());
    }
}

TEST(PackageManifest, JsonForm) {
    // Empty and non-string sources are dropped here, so the entry becomes a.kvor, the first one
    // left. Dependencies may be a list, where each name gets "*", or an object, where a
    // requirement that is not a string becomes "*". Any other type gives no dependencies.
    const struct {
        const char* text;
        const char* entry;
        const char* sources;
        const char* deps;
    } cases[] = {
        {R"({"sources":["","a.kvor",3]})", "a.kvor", "[a.kvor]", ""},
        {R"({"dependencies":["a","","b",1]})", "", "", "a=*;b=*;"},
        {R"({"dependencies":{"a":"^1","b":2}})", "", "", "a=^1;b=*;"},
        {R"({"dependencies":"a"})", "", "", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("package.kvpkg", c.text);
        PackageManifest m = loadPackageManifest(dir.path());
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_EQ(m.name, "pkg");
        // The JSON form defaults to 0.0.0, whereas the TOML form defaults to 0.1.0.
        EXPECT_EQ(m.version, "0.0.0");
        EXPECT_EQ(m.backend, "auto");
        EXPECT_EQ(m.entry, c.entry);
        EXPECT_EQ(sources(m), c.sources);
        EXPECT_EQ(deps(m), c.deps);
        EXPECT_EQ(m.manifestPath, dir / "package.kvpkg");
    }

    TempDir dir;
    dir.write("package.kvpkg", R"({"name":"j","version":"2.0.0","entry":"m.kvor","backend":"x64","name":7})");
    PackageManifest m = loadPackageManifest(dir.path());
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.name, "pkg");  // the repeated key's last value (a number) wins
    EXPECT_EQ(m.version, "2.0.0");
    EXPECT_EQ(m.entry, "m.kvor");
    EXPECT_EQ(m.backend, "x64");
}

TEST(PackageManifest, ChoosingTheFile) {
    TempDir both;
    // With both files present the TOML one is used.
    both.write("kvor.pkg.toml", "name = \"from-toml\"\n");
    both.write("package.kvpkg", R"({"name":"from-json"})");
    EXPECT_EQ(loadPackageManifest(both.path()).name, "from-toml");

    TempDir emptyToml;
    // An empty TOML file does not count as a manifest, so the search moves on to the JSON file
    // instead of returning defaults.
    emptyToml.write("kvor.pkg.toml", "");
    emptyToml.write("package.kvpkg", R"({"name":"from-json"})");
    EXPECT_EQ(loadPackageManifest(emptyToml.path()).name, "from-json");

    TempDir files;
    std::string json = files.write("pkg.json", R"({"name":"j"})");
    // A path to a file is accepted as well as a directory. The extension is compared with case, so
    // "pkg.TOML" is read as JSON, which its content confirms.
    std::string upper = files.write("pkg.TOML", R"({"name":"upper"})");
    std::string toml = files.write("my.toml", "name = \"t\"\n");
    EXPECT_EQ(loadPackageManifest(json).name, "j");
    EXPECT_EQ(loadPackageManifest(upper).name, "upper");
    EXPECT_EQ(loadPackageManifest(toml).name, "t");

    PackageManifest missing = loadPackageManifest("x/my.toml");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, notFound("x/my.toml"));
}

TEST(PackageManifest, Failures) {
    TempDir empty;
    PackageManifest m = loadPackageManifest(empty.path());
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.error, notFound(empty.path()));

    TempDir notObject;
    // Valid JSON that is not an object gives the same "not found" error as a missing file, not a
    // parse error.
    notObject.write("package.kvpkg", "[1,2]");
    m = loadPackageManifest(notObject.path());
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.error, notFound(notObject.path()));

    // In the first case the unexpected 1 is the ninth character, so the reported position counts
    // from one. In the second the input ends where a value should start, and the message stops
    // after its opening quote. The last one carries the text of the exception thrown by
    // std::stoll, which depends on the standard library in use.
    const std::pair<const char*, std::string> bad[] = {
        {R"({"name" 1})", "manifesto JSON inválido: JSON: esperava ':' (posição 9)"},
        {R"({"name":)", "manifesto JSON inválido: JSON: valor inesperado '"},
        {R"({"n":-})", "manifesto JSON inválido: stoll"},
    };
    for (const auto& [text, error] : bad) {
        TempDir dir;
        dir.write("package.kvpkg", text);
        PackageManifest r = loadPackageManifest(dir.path());
        EXPECT_FALSE(r.ok) << text;
        EXPECT_EQ(r.error, error);
        // A failed load leaves the name empty instead of filling in the default "pkg".
        EXPECT_EQ(r.name, "");
        EXPECT_TRUE(r.manifestPath.empty());
    }
}

TEST(PackageManifest, BadTomlNumberIsAnErrorNotACrash) {
    TempDir dir;
    dir.write("kvor.pkg.toml", "name = \"a\"\nx = 1e999\n");
    PackageManifest m;
    // The assignment sits inside the macro so that the result can still be checked after it.
    EXPECT_NO_THROW(m = loadPackageManifest(dir.path()));
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.error, "manifesto TOML inválido: kvor: número inválido '1e999' em '" + (dir / "kvor.pkg.toml") +
                           "' (linha 2)");
}

TEST(PackageManifest, EntryMustStayInsideThePackage) {
    // What counts is where the path ends up, not whether it contains "..". "src/../../x.kvor" goes
    // one level down and two up, ending outside, while "./src/../main.kvor" returns to the package
    // root. Backslashes separate parts as slashes do, and a leading separator of either kind is
    // refused.
    const struct {
        const char* entry;
        bool ok;
    } cases[] = {
        {"main.kvor", true},
        {"src/main.kvor", true},
        {"./src/../main.kvor", true},
        {"src\\..\\lib.kvor", true},
        {"/etc/passwd", false},
        {"\\abs.kvor", false},
        {"../other/x.kvor", false},
        {"src/../../x.kvor", false},
        {"..\\x.kvor", false},
        {"a/b/../../../x.kvor", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        TempDir toml;
        toml.write("kvor.pkg.toml", std::string("entry = \"") + c.entry + "\"\n");
        PackageManifest t = loadPackageManifest(toml.path());
        EXPECT_EQ(t.ok, c.ok) << t.error;

        TempDir json;
        // No entry is given, so the same path is tested both as a source and as the default entry
        // taken from it.
        json.write("package.kvpkg", std::string("{\"sources\":[\"") + c.entry + "\"]}");
        PackageManifest j = loadPackageManifest(json.path());
        // A backslash starts an escape in JSON, so those rows would not reach the path check
        // unchanged; they are judged through the TOML manifests alone.
        if (std::string(c.entry).find('\\') == std::string::npos) {
            EXPECT_EQ(j.ok, c.ok) << j.error;  // the entry defaults to the first source
        }
        if (!c.ok) {
            EXPECT_EQ(t.error, "manifesto inválido em '" + (toml / "kvor.pkg.toml") +
                                   "': 'entry' fora do diretório do pacote: '" + c.entry + "'");
            // A rejected entry is cleared, so a caller that ignores ok does not pick it up.
            EXPECT_TRUE(t.entry.empty());
        }
        // A source that leaves the package is named as a source, the entry or not.
        TempDir sources;
        // The entry is valid here, so a failure can come only from the second source.
        sources.write("kvor.pkg.toml", std::string("entry = \"main.kvor\"\nsources = [\"main.kvor\", \"") + c.entry +
                                           "\"]\n");
        PackageManifest s = loadPackageManifest(sources.path());
        EXPECT_EQ(s.ok, c.ok) << s.error;
        if (!c.ok && std::string(c.entry).find('\\') == std::string::npos) {
            EXPECT_EQ(j.error, "manifesto inválido em '" + (json / "package.kvpkg") +
                                   "': 'sources' fora do diretório do pacote: '" + c.entry + "'");
        }
    }
}

}  // namespace
