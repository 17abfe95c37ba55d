"""Git sources, kvorc install with its lockfile, and kvorc --package: path, git+file
and registry dependencies of one application, built and run."""
import fcntl
import json
import os
import re
import subprocess
import sys
import time
import urllib.parse

from e2e_support import check, main

GIT_ID = ["-c", "user.name=t", "-c", "user.email=t@t", "-c", "init.defaultBranch=main"]


def git(env, repo, *args):
    return subprocess.run(["git"] + GIT_ID + ["-C", repo] + list(args), check=True, capture_output=True,
                          text=True).stdout.strip()


def make_repo(env, name="strs", with_manifest=True):
    repo = env.path("repos", name)
    os.makedirs(repo)
    subprocess.run(["git"] + GIT_ID + ["init", "-q", repo], check=True)
    if with_manifest:
        env.write("repos/%s/kvor.pkg.toml" % name, 'name = "strs"\nversion = "0.1.0"\nentry = "strs.kvor"\n')
    env.write("repos/%s/strs.kvor" % name, "module strs;\nint twice(int n) { return n + n; }\n")
    git(env, repo, "add", ".")
    git(env, repo, "commit", "-qm", "one")
    first = git(env, repo, "rev-parse", "HEAD")
    git(env, repo, "tag", "v1")
    env.write("repos/%s/more.kvor" % name, "module more;\n")
    git(env, repo, "add", ".")
    git(env, repo, "commit", "-qm", "two")
    return repo, first


def test_git_refs_commits_and_cache(env):
    repo, first = make_repo(env)
    url = "git+file://" + repo
    r = env.kv("fetch", url + "#v1", expect=0)
    clone = env.cache("git", "strs@v1")
    check(r.stdout == "kvorc: fetch OK: %s (v%s)\n" % (clone, first[:7]), r.stdout)
    check(git(env, clone, "rev-parse", "--is-shallow-repository") == "true", "a tag clones shallowly")
    check(not os.path.exists(os.path.join(clone, "more.kvor")), "the tag's tree")

    # A commit id is no branch: the shallow clone fails, the full clone plus checkout runs.
    r = env.kv("fetch", url + "#" + first, expect=0)
    check(r.stdout == "kvorc: fetch OK: %s (v%s)\n" % (env.cache("git", "strs@" + first), first[:7]), r.stdout)
    r = env.kv("fetch", url + "#" + first, expect=0)
    check("kvorc: git cache hit: %s (%s)\n" % (env.cache("git", "strs@" + first), first[:7]) in r.stderr, r.stderr)
    check("clonando" not in r.stderr, r.stderr)

    # Refs are data: an option is refused, shell text reaches git as a literal ref.
    r = env.kv("fetch", url + "#-x", expect=1)
    check("ref git recusada: '-x'" in r.stderr, r.stderr)
    r = env.kv("fetch", url + "#$(touch pwned)", expect=1)
    check("falha ao clonar repositório git" in r.stderr, r.stderr)
    check(not os.path.exists(env.path("pwned")) and not os.path.exists(env.cache("git", "pwned")), "nothing ran")
    check(sorted(os.listdir(env.cache("git"))) == sorted(["strs@v1", "strs@" + first]), os.listdir(env.cache("git")))
    r = env.kv("fetch", "git+-oProxyCommand=x", expect=1)
    check("URL git recusada" in r.stderr, r.stderr)
    # No transport that runs commands.
    r = env.kv("fetch", "git+ext::sh -c touch% " + env.path("pwned-ext"), expect=1)
    check(not os.path.exists(env.path("pwned-ext")), "the ext transport ran a command")


def test_git_repository_without_manifest_leaves_nothing(env):
    repo, _ = make_repo(env, "bare", with_manifest=False)
    r = env.kv("fetch", "git+file://" + repo + "#v1", expect=1)
    check("repositório git sem manifesto" in r.stderr, r.stderr)
    check(os.listdir(env.cache()) == [], os.listdir(env.cache()))


def lock_masked(env, rel):
    data = json.loads(env.read(rel))
    check(env.read(rel)[-1:] == b"}", "no final newline")
    for p in data["packages"]:
        check(isinstance(p.pop("mtime"), int), "mtime is an integer")
    return data


def test_install_lockfile_and_package_mode(env):
    repo, first = make_repo(env)
    geo = env.package("src-geo", "geo", "1.2.0", {"geo.kvor": "module geo;\nint square(int n) { return n * n; }\n"},
                      entry="geo.kvor")
    env.kv("publish", geo, "--out", env.path("reg"), expect=0)
    reg = {"KVOR_REGISTRY": "file://" + env.path("reg")}
    env.package("local", "loc", "0.3.0", {"loc.kvor": "module loc;\nint one() { return 1; }\n"}, entry="loc.kvor")
    env.write("app/kvor.pkg.toml", 'name = "app"\nversion = "1.0.0"\nsources = ["main.kvor"]\n[dependencies]\n'
              'geo = "^1.0.0"\nloc = "path:../local"\nstrs = "git+file://%s#v1"\n' % repo)
    env.write("app/main.kvor", "import geo as G;\nimport loc as L;\nimport strs as S;\n\n"
              "void Main() {\n    println(G.square(3) + L.one() + S.twice(5));\n}\n")

    r = env.kv("install", "app", env=reg, expect=0)
    check(r.stdout == "kvorc: install OK: 4 packages in package.lock\n", r.stdout)
    digest = __import__("hashlib").sha256(env.read("reg/geo/1.2.0.tar.gz")).hexdigest()
    expected = {"lockfileVersion": 1, "packages": [
        {"name": "app", "version": "1.0.0", "url": "", "sha256": ""},
        {"name": "geo", "version": "1.2.0", "url": "file://%s/geo/1.2.0.tar.gz" % env.path("reg"), "sha256": digest},
        {"name": "loc", "version": "0.3.0", "url": "path:../local", "sha256": ""},
        {"name": "strs", "version": first[:7], "url": "git+file://%s#v1" % repo, "sha256": first}]}
    check(lock_masked(env, "app/package.lock") == expected, env.read("app/package.lock"))

    # An install that resolves the same versions leaves the lock as it was, to the byte.
    # The root entry's recorded time and the file's own are set long before now, so an
    # install that stamped either anew would show.
    root_entry = re.compile(rb'(\{[^{}]*"name":"app"[^{}]*"mtime":)\d+')
    check(root_entry.search(env.read("app/package.lock")) is not None, env.read("app/package.lock"))
    env.write("app/package.lock", root_entry.sub(rb"\g<1>1000000", env.read("app/package.lock")))
    os.utime(env.path("app/package.lock"), (1000000, 1000000))
    before = env.read("app/package.lock")
    env.kv("install", "app", env=reg, expect=0)
    check(env.read("app/package.lock") == before, env.read("app/package.lock"))
    check(os.stat(env.path("app/package.lock")).st_mtime == 1000000, "the lock was rewritten")

    r = env.kv("--package", "app", "--run", env=reg, expect=0)
    check(r.stdout.startswith("kvorc: package app v1.0.0\nkvorc: sources: app/main.kvor \n"), r.stdout)
    check(r.stdout.endswith("20\n"), r.stdout)

    # Rerun: every package from the lock, no request (the registry is away).
    os.rename(env.path("reg"), env.path("reg.away"))
    r = env.kv("install", "app", "--frozen-lockfile", env=reg, expect=0)
    check("kvorc: dep geo @ 1.2.0 (do lockfile)\n" in r.stderr, r.stderr)
    check("kvorc: dep strs @ %s (do lockfile)\n" % first[:7] in r.stderr, r.stderr)
    check("GET" not in r.stderr and "clonando" not in r.stderr, r.stderr)
    os.rename(env.path("reg.away"), env.path("reg"))

    # A deleted cache directory is fetched again, checked against the lock.
    subprocess.run(["rm", "-rf", env.cache("geo@1.2.0"), env.cache("git")], check=True)
    r = env.kv("install", "app", env=reg, expect=0)
    check("  sha256: %s (verified)" % digest in r.stderr and "clonando git" in r.stderr, r.stderr)
    check(os.path.exists(env.cache("geo@1.2.0", "geo.kvor")), "registry package back")
    check(os.path.exists(env.cache("git", "strs@v1", "strs.kvor")), "git package back")

    # That version republished with other bytes no longer matches the lock.
    env.write("src-geo/geo.kvor", "module geo;\nint square(int n) { return n * n * 1; }\n")
    env.kv("publish", geo, "--out", env.path("reg"), expect=0)
    subprocess.run(["rm", "-rf", env.cache("geo@1.2.0")], check=True)
    r = env.kv("install", "app", env=reg, expect=1)
    check("kvorc: install failed: falha ao buscar geo@1.2.0: SHA-256 mismatch: esperado %s" % digest in r.stderr,
          r.stderr)
    check(not os.path.exists(env.cache("geo@1.2.0")), "nothing installed")

    # A new dependency is not in a frozen lockfile.
    env.write("app/kvor.pkg.toml", env.read("app/kvor.pkg.toml").decode() + 'extra = "*"\n')
    r = env.kv("install", "app", "--frozen-lockfile", env=reg, expect=1)
    check("frozen-lockfile: extra não está no lockfile" in r.stderr, r.stderr)


def lsp_definition(env, path, marker, home):
    """Where the editor, started in the scratch directory, finds the word after `marker`
    in the file `path`."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lsp"))
    from lsp_session import Session, file_uri  # noqa: E402
    with open(path) as f:
        text = f.read()
    session = Session(env.kvorc, cwd=env.root, env=dict(env.env, HOME=home))
    try:
        uri = file_uri(path)
        session.open(uri, text)
        line = next(n for n, row in enumerate(text.split("\n")) if marker in row)
        character = text.split("\n")[line].index(marker) + len(marker)
        return session.request("textDocument/definition", {"textDocument": {"uri": uri},
                                                           "position": {"line": line, "character": character}})
    finally:
        session.kill()


def test_a_locked_dependency_comes_from_its_locked_source(env):
    # The lock pins strs at the commit of v1 and geo at 1.0.0; beside the app, the working
    # directory holds other copies of both (v2). The build and the editor take the locked ones.
    repo = env.path("repos", "strs")
    os.makedirs(repo)
    subprocess.run(["git"] + GIT_ID + ["init", "-q", repo], check=True)
    env.write("repos/strs/kvor.pkg.toml", 'name = "strs"\nversion = "1.0.0"\nentry = "strs.kvor"\n')
    env.write("repos/strs/strs.kvor", 'module strs;\npublic string strsTag() { return "strs-v1"; }\n')
    git(env, repo, "add", ".")
    git(env, repo, "commit", "-qm", "v1")
    git(env, repo, "tag", "v1")
    geo = env.package("src-geo", "geo", "1.0.0", {"geo.kvor": 'module geo;\npublic string geoTag() { return "geo-v1"; }\n'},
                      entry="geo.kvor")
    env.kv("publish", geo, "--out", env.path("reg"), expect=0)
    reg = {"KVOR_REGISTRY": "file://" + env.path("reg")}
    env.write("app/kvor.pkg.toml", 'name = "app"\nversion = "1.0.0"\nsources = ["main.kvor"]\n[dependencies]\n'
              'geo = "^1.0.0"\nstrs = "git+file://%s#v1"\n' % repo)
    env.write("app/main.kvor", "import geo;\nimport strs;\n\nvoid Main() {\n    println(strs.strsTag(), \" \", geo.geoTag());\n}\n")
    env.kv("install", "app", env=reg, expect=0)
    for name in ("strs", "geo"):
        env.package(name, name, "2.0.0", {name + ".kvor": 'module %s;\npublic string %sTag() { return "%s-v2"; }\n'
                                           % (name, name, name)}, entry=name + ".kvor")
        env.package("app/" + name, name, "2.0.0", {name + ".kvor": 'module %s;\npublic string %sTag() { return "%s-v2"; }\n'
                                                   % (name, name, name)}, entry=name + ".kvor")
    r = env.kv("--package", "app", "--run", expect=0)
    check(r.stdout.endswith("strs-v1 geo-v1\n"), r.stdout)
    main = env.path("app", "main.kvor")
    for marker, path in (("strs.strsT", env.cache("git", "strs@v1", "strs.kvor")),
                         ("geo.geoT", env.cache("geo@1.0.0", "geo.kvor"))):
        found = urllib.parse.unquote(lsp_definition(env, main, marker, env.home)["uri"])
        check(found == "file://" + path, "the editor's %s: %s" % (marker, found))
    # The locked copy gone from the cache: not found, and nothing else stands in for it.
    subprocess.run(["rm", "-rf", env.cache("geo@1.0.0")], check=True)
    r = env.kv("--package", "app", "--run", expect=1)
    check(r.stderr == "kvorc: dependency not found: 'geo' (%s (de package.lock; execute kvorc install))\n"
          % env.cache("geo@1.0.0"), r.stderr)
    # Without a lock, the package's directory is looked in first, as before.
    os.remove(env.path("app", "package.lock"))
    r = env.kv("--package", "app", "--run", expect=0)
    check(r.stdout.endswith("strs-v2 geo-v2\n"), r.stdout)


def test_a_range_that_no_longer_admits_the_locked_version(env):
    for v in ("1.0.0", "1.5.0", "2.0.0"):
        env.package("src-geo-" + v, "geo", v, {"geo.kvor": 'module geo;\npublic string v() { return "%s"; }\n' % v},
                    entry="geo.kvor")
        env.kv("publish", env.path("src-geo-" + v), "--out", env.path("reg"), expect=0)
    server = env.serve(env.path("reg"))
    reg = {"KVOR_REGISTRY": server.url}
    env.write("app/main.kvor", "import geo;\nvoid Main() { println(geo.v()); }\n")

    def manifest(text):
        env.write("app/kvor.pkg.toml", 'name = "app"\nversion = "1.0.0"\nsources = ["main.kvor"]\n'
                  '[dependencies]\ngeo = "%s"\n' % text)

    def locked():
        return {p["name"]: p["version"] for p in json.loads(env.read("app/package.lock"))["packages"]}["geo"]

    for first, changed, expected in (("^1.0.0", "^2.0.0", "2.0.0"), ("^1.0.0", "=1.0.0", "1.0.0"),
                                     ("^1.0.0", ">=1.0.0 <2.0.0", "1.5.0")):
        with_lock = "%s -> %s" % (first, changed)
        if os.path.exists(env.path("app/package.lock")):
            os.remove(env.path("app/package.lock"))
        manifest(first)
        env.kv("install", "app", env=reg, expect=0)
        check(locked() == "1.5.0", with_lock)
        manifest(changed)
        before = env.read("app/package.lock")
        if expected == "1.5.0":
            # Still admitted: the lock holds, frozen or not, and nothing is asked.
            server.take_requests()
            r = env.kv("install", "app", "--frozen-lockfile", env=reg, expect=0)
            check(locked() == "1.5.0" and server.take_requests() == [], r.stderr)
            continue
        r = env.kv("install", "app", "--frozen-lockfile", env=reg, expect=1)
        check(r.stderr.endswith("kvorc: install failed: frozen-lockfile: geo fixado em 1.5.0 no lockfile, fora da "
                                "faixa '%s' do manifesto\n" % changed), r.stderr)
        check(env.read("app/package.lock") == before, "a frozen lock is not written")
        # The build says the lock is stale instead of building what it pins.
        r = env.kv("--package", "app", "--run", expect=1)
        check(r.stderr == "kvorc: dependência 'geo': fixado em 1.5.0 no lockfile, fora da faixa '%s' do manifesto "
                          "(execute kvorc install)\n" % changed, r.stderr)
        r = env.kv("install", "app", env=reg, expect=0)
        check("kvorc: dep geo: fixado em 1.5.0 no lockfile, fora da faixa '%s' do manifesto; resolvendo de novo\n"
              % changed in r.stderr, r.stderr)
        check(locked() == expected, "%s: %s" % (with_lock, locked()))
        r = env.kv("--package", "app", "--run", expect=0)
        check(r.stdout.endswith("\n%s\n" % expected), r.stdout)


def test_quoted_manifest_keys_are_unquoted_before_the_name_check(env):
    env.package("src-basis", "basis", "1.0.0", {"basis.kvor": "module basis;\n"}, entry="basis.kvor")
    env.kv("publish", env.path("src-basis"), "--out", env.path("reg"), expect=0)
    server = env.serve(env.path("reg"))
    reg = {"KVOR_REGISTRY": server.url}
    env.write("app/kvor.pkg.toml", 'name = "app"\nversion = "1.0.0"\n[dependencies]\n"basis" = "^1.0.0"\n')
    env.kv("install", "app", env=reg, expect=0)
    check(server.take_requests()[0] == "/basis/index.json", "the unquoted name is asked for")
    names = [p["name"] for p in json.loads(env.read("app/package.lock"))["packages"]]
    check(names == ["app", "basis"], names)
    # The name check reads the unquoted name; a key with '@' is a name like any other
    # (never NAME@RANGE) and is refused before the registry is asked anything.
    for key, error in (('"a/b"', "dependência 'a/b': nome de pacote recusado: 'a/b'"),
                       ("'x:y'", "dependência 'x:y': nome de pacote recusado: 'x:y'"),
                       ('"e@f"', "dependência 'e@f': nome de pacote recusado: 'e@f'"),
                       ('"geo@1.0.0"', "dependência 'geo@1.0.0': nome de pacote recusado: 'geo@1.0.0'")):
        env.write("app/kvor.pkg.toml", 'name = "app"\nversion = "1.0.0"\n[dependencies]\n%s = "*"\n' % key)
        os.remove(env.path("app/package.lock")) if os.path.exists(env.path("app/package.lock")) else None
        r = env.kv("install", "app", env=reg, expect=1)
        check(r.stderr.startswith("kvorc: install failed: " + error), r.stderr)
    check(server.take_requests() == [], "no request for a refused name")


def test_install_takes_only_the_declared_dependencies(env):
    # `mid` declares `basis` in its own manifest; the app declares `mid` alone, so only
    # `mid` is installed and locked, and the registry is never asked for `basis`.
    basis = env.package("src-basis", "basis", "1.0.0", {"basis.kvor": "module basis;\nint one() { return 1; }\n"},
                       entry="basis.kvor")
    env.kv("publish", basis, "--out", env.path("reg"), expect=0)
    env.write("mid/kvor.pkg.toml", 'name = "mid"\nversion = "0.2.0"\nentry = "mid.kvor"\n'
              '[dependencies]\nbasis = "^1.0.0"\n')
    env.write("mid/mid.kvor", "module mid;\nint two() { return 2; }\n")
    env.write("app/kvor.pkg.toml", 'name = "app"\nversion = "1.0.0"\nsources = ["main.kvor"]\n'
              '[dependencies]\nmid = "path:../mid"\n')
    env.write("app/main.kvor", "import mid as M;\nvoid Main() { println(M.two()); }\n")
    server = env.serve(env.path("reg"))
    r = env.kv("install", "app", env={"KVOR_REGISTRY": server.url}, expect=0)
    check(r.stdout == "kvorc: install OK: 2 packages in package.lock\n", r.stdout)
    # The user hears of it where the install ends, not only when the build fails.
    check("kvorc: warning: 'mid' needs 'basis', which this manifest does not declare: add it to "
          "[dependencies] (install fetches direct dependencies only)\n" in r.stderr, r.stderr)
    names = [p["name"] for p in json.loads(env.read("app/package.lock"))["packages"]]
    check(names == ["app", "mid"], names)
    check(server.take_requests() == [], "the dependency of a dependency is not fetched")
    check(not os.path.exists(env.cache("basis@1.0.0")), "nothing of basis in the cache")
    # Declared by the app as well: no warning, and both are installed.
    env.write("app/kvor.pkg.toml", env.read("app/kvor.pkg.toml").decode() + 'basis = "^1.0.0"\n')
    r = env.kv("install", "app", env={"KVOR_REGISTRY": server.url}, expect=0)
    check("warning" not in r.stderr and os.path.exists(env.cache("basis@1.0.0")), r.stderr)


def publish_with_needs(env, name, version, needs=None):
    src = "src-%s-%s" % (name, version)
    env.package(src, name, version, {"%s.kvor" % name: "module %s;\n" % name}, entry="%s.kvor" % name)
    if needs:
        env.write(src + "/kvor.pkg.toml", env.read(src + "/kvor.pkg.toml").decode() + "[dependencies]\n" +
                  "".join('%s = "%s"\n' % need for need in needs))
    env.kv("publish", env.path(src), "--out", env.path("reg"), expect=0)


def test_install_resolves_every_range_of_the_graph_together(env):
    for v in ("1.2.0", "1.2.5", "1.3.0"):
        publish_with_needs(env, "geo", v)
    publish_with_needs(env, "maps", "1.0.0", [("geo", "~1.2.0")])
    publish_with_needs(env, "maps", "2.0.0", [("geo", ">=2.0.0")])
    server = env.serve(env.path("reg"))
    reg = {"KVOR_REGISTRY": server.url}

    def app(geo, maps):
        env.write("app/kvor.pkg.toml", 'name = "app"\nversion = "1.0.0"\nsources = ["main.kvor"]\n'
                  '[dependencies]\ngeo = "%s"\nmaps = "%s"\n' % (geo, maps))
        if os.path.exists(env.path("app/package.lock")):
            os.remove(env.path("app/package.lock"))

    def cached():
        return sorted(os.listdir(env.cache()))

    # maps 1.0.0 narrows the app's ^1.2.0 to 1.2.x: the newest of those, not 1.3.0.
    app("^1.2.0", "^1.0.0")
    r = env.kv("install", "app", env=reg, expect=0)
    locked = {p["name"]: p for p in json.loads(env.read("app/package.lock"))["packages"]}
    check(locked["geo"]["version"] == "1.2.5" and locked["maps"]["version"] == "1.0.0", locked)
    check(cached() == ["geo@1.2.5", "maps@1.0.0"], cached())
    # Resolved again from the cache, the lock still says where each archive came from.
    os.remove(env.path("app/package.lock"))
    r = env.kv("install", "app", env=reg, expect=0)
    check("  cache hit: %s\n" % env.cache("geo@1.2.5") in r.stderr, r.stderr)
    relocked = {p["name"]: p for p in json.loads(env.read("app/package.lock"))["packages"]}
    for name, version in (("geo", "1.2.5"), ("maps", "1.0.0")):
        check(relocked[name]["url"] == "%s/%s/%s.tar.gz" % (server.url, name, version), relocked[name])
        check(relocked[name]["sha256"] == locked[name]["sha256"] != "", relocked[name])

    # Requirements that no version meets together: each is named with who made it,
    # no lock is written and nothing downloaded on the way reaches the cache.
    for geo, maps, need in (("1.3.0", "^1.0.0", "'~1.2.0' (pedido por maps@1.0.0)"),
                            ("1.3.0", "^2.0.0", "'>=2.0.0' (pedido por maps@2.0.0)")):
        app(geo, maps)
        r = env.kv("install", "app", env=reg, expect=1)
        check(r.stderr.endswith("kvorc: install failed: conflito de versões de 'geo': nenhuma versão atende a todos "
                                "os requisitos: '%s' (pedido por app), %s\n" % (geo, need)), r.stderr)
        check(not os.path.exists(env.path("app/package.lock")), "no lock after a conflict")
        check(cached() == ["geo@1.2.5", "maps@1.0.0"], cached())

    # A download that fails part way leaves none of the packages fetched before it.
    publish_with_needs(env, "zed", "1.0.0")
    env.write("reg/zed/1.0.0.tar.gz", b"tampered")
    app("1.3.0", "^1.0.0")
    env.write("app/kvor.pkg.toml", 'name = "app"\nversion = "1.0.0"\n[dependencies]\ngeo = "1.3.0"\nzed = "*"\n')
    r = env.kv("install", "app", env=reg, expect=1)
    check("falha ao buscar zed@1.0.0: SHA-256 mismatch" in r.stderr and "/geo/1.3.0.tar.gz" in r.stderr, r.stderr)
    check(cached() == ["geo@1.2.5", "maps@1.0.0"], cached())


def test_a_listed_version_without_its_archive_is_named_and_can_be_stepped_over(env):
    # The index lists 1.3.0 but its archive is gone: the failure names the version the
    # range chose (not the range), and a manifest range that leaves that version out
    # installs the newest one before it, as docs/PACKAGES.md tells the user to do.
    for name, version in (("geo", "1.2.0"), ("geo", "1.3.0"), ("basis", "1.0.0")):
        publish_with_needs(env, name, version)
    os.remove(env.path("reg/geo/1.3.0.tar.gz"))
    server = env.serve(env.path("reg"))
    reg = {"KVOR_REGISTRY": server.url}

    def manifest(geo):
        env.write("app/kvor.pkg.toml", 'name = "app"\nversion = "1.0.0"\n[dependencies]\n'
                  'basis = "^1.0.0"\ngeo = "%s"\n' % geo)

    def locked():
        return {p["name"]: p["version"] for p in json.loads(env.read("app/package.lock"))["packages"]}

    manifest("^1.2.0")
    r = env.kv("install", "app", env=reg, expect=1)
    check("kvorc: install failed: falha ao buscar geo@1.3.0: " in r.stderr, r.stderr)
    check("geo@^1.2.0" not in r.stderr, r.stderr)
    check(not os.path.exists(env.path("app/package.lock")), "no lock after a failed fetch")
    manifest(">=1.2.0, <1.3.0")
    env.kv("install", "app", env=reg, expect=0)
    check(locked() == {"app": "1.0.0", "basis": "1.0.0", "geo": "1.2.0"}, locked())

    # The archive is back and newer versions of both packages are out; the wider range
    # keeps the locked 1.2.0 until `update geo` moves geo alone to the newest it admits.
    publish_with_needs(env, "geo", "1.3.0")
    publish_with_needs(env, "basis", "1.1.0")
    manifest("^1.2.0")
    env.kv("install", "app", env=reg, expect=0)
    check(locked()["geo"] == "1.2.0", locked())
    r = env.kv("update", "geo", "app", env=reg, expect=0)
    check("kvorc: geo: 1.2.0 -> 1.3.0\n" in r.stdout, r.stdout)
    check(locked() == {"app": "1.0.0", "basis": "1.0.0", "geo": "1.3.0"}, locked())
    # A name the manifest does not declare, and a frozen lock, are refused; the lock stays.
    for args, error in ((("update", "nope", "app"), "'nope' não é uma dependência declarada no manifesto"),
                        (("update", "basis", "app", "--frozen-lockfile"), "--frozen-lockfile mantém o lockfile")):
        r = env.kv(*args, env=reg, expect=1)
        check(r.stderr.startswith("kvorc: update failed: " + error), r.stderr)
        check(locked()["basis"] == "1.0.0", locked())
    r = env.kv("update", "nope", "app", "--language", "ptbr", env=reg, expect=1)
    check(r.stderr.startswith("kvorc: update falhou: "), r.stderr)
    # A locked dependency whose requirement leaves the newest version out: the update
    # keeps the version and says which package's requirement holds it.
    publish_with_needs(env, "basis", "1.2.0", [("geo", ">=1.2.0, <1.4.0")])
    env.kv("update", "basis", "app", env=reg, expect=0)
    publish_with_needs(env, "geo", "1.4.0")
    for language, line in (("en", "geo stays at 1.3.0: basis@1.2.0 holds it to '>=1.2.0, <1.4.0', which leaves out 1.4.0"),
                           ("ptbr", "geo fica em 1.3.0: basis@1.2.0 o limita a '>=1.2.0, <1.4.0', que deixa 1.4.0 de fora")):
        r = env.kv("update", "geo", "app", "--language", language, env=reg, expect=0)
        check("kvorc: " + line + "\n" in r.stdout and "->" not in r.stdout, r.stdout)
        check(locked() == {"app": "1.0.0", "basis": "1.2.0", "geo": "1.3.0"}, locked())
    # Without a package name: the localised line, then the usage text.
    r = env.kv("update", expect=1)
    check(r.stderr == "kvorc: update requires <package>\n" and "kvorc update <package> [dir]" in r.stdout,
          r.stderr + r.stdout)

def test_an_update_held_back_says_why(env):
    # `update top` cannot take top 2.0.0: what 2.0.0 needs of `dep` is out of reach,
    # because the lock pins dep, or because a range on dep (the app's or another
    # package's) leaves it out, lock or not. The line names that version, what it needs
    # and what holds the needed package.
    publish_with_needs(env, "top", "1.0.0", [("dep", "^1.0.0")])
    publish_with_needs(env, "dep", "1.0.0")
    publish_with_needs(env, "pinner", "1.0.0", [("dep", "~1.0.0")])
    server = env.serve(env.path("reg"))
    reg = {"KVOR_REGISTRY": server.url}

    def app(dep, pinner):
        env.write("app/kvor.pkg.toml", 'name = "app"\nversion = "1.0.0"\n[dependencies]\n'
                  'dep = "%s"\ntop = ">=1.0.0"\n%s' % (dep, 'pinner = "*"\n' if pinner else ""))

    def locked():
        return {p["name"]: p["version"] for p in json.loads(env.read("app/package.lock"))["packages"]}

    app(">=1.0.0", True)
    env.kv("install", "app", env=reg, expect=0)
    publish_with_needs(env, "dep", "2.0.0")
    publish_with_needs(env, "top", "2.0.0", [("dep", "^2.0.0")])
    cases = (
        (">=1.0.0", False, "en",
         "top stays at 1.0.0: 2.0.0 needs dep '^2.0.0', and package.lock holds that package at 1.0.0"),
        (">=1.0.0", False, "ptbr",
         "top fica em 1.0.0: 2.0.0 pede dep '^2.0.0', e o package.lock mantém esse pacote em 1.0.0"),
        ("^1.0.0", False, "en", "top stays at 1.0.0: 2.0.0 needs dep '^2.0.0', and app holds that package to '^1.0.0'"),
        ("^1.0.0", False, "es", "top se queda en 1.0.0: 2.0.0 pide dep '^2.0.0', y app limita ese paquete a '^1.0.0'"),
        (">=1.0.0", True, "en",
         "top stays at 1.0.0: 2.0.0 needs dep '^2.0.0', and pinner@1.0.0 holds that package to '~1.0.0'"),
    )
    for dep, pinner, language, line in cases:
        app(dep, pinner)
        r = env.kv("update", "top", "app", "--language", language, env=reg, expect=0)
        check("kvorc: " + line + "\n" in r.stdout and "->" not in r.stdout, line + "\n" + r.stdout)
        check(locked()["dep"] == "1.0.0" and locked()["top"] == "1.0.0", locked())
    # dep cannot move alone either: the locked top holds it. Resolved together, without
    # the lock, both move.
    app(">=1.0.0", False)
    r = env.kv("update", "dep", "app", env=reg, expect=0)
    check("kvorc: dep stays at 1.0.0: top@1.0.0 holds it to '^1.0.0', which leaves out 2.0.0\n" in r.stdout, r.stdout)
    os.remove(env.path("app/package.lock"))
    env.kv("install", "app", env=reg, expect=0)
    check(locked() == {"app": "1.0.0", "dep": "2.0.0", "top": "2.0.0"}, locked())


def test_the_next_command_removes_what_a_killed_install_left_in_the_cache(env):
    publish_with_needs(env, "geo", "1.0.0")
    server = env.serve(env.path("reg"))
    reg = {"KVOR_REGISTRY": server.url}
    env.write("app/kvor.pkg.toml", 'name = "app"\nversion = "1.0.0"\n[dependencies]\ngeo = "^1.0.0"\n')

    def staging():
        return sorted(n for n in os.listdir(env.cache()) if n.startswith(".staging"))

    def wait_for(condition, what):
        deadline = time.monotonic() + 60
        while not condition():
            check(time.monotonic() < deadline, "timed out waiting for " + what)
            time.sleep(0.05)

    # Two installs stall in the middle of the download; one of them is killed.
    server.stalls.add("/geo/1.0.0.tar.gz")
    killed, live = env.start("install", "app", env=reg), env.start("install", "app", env=reg)
    wait_for(lambda: server.requests.count("/geo/1.0.0.tar.gz") == 2, "both downloads")
    check(len(staging()) == 2, staging())
    killed.kill()
    killed.wait()
    live_dir = ".staging.%d." % live.pid
    # A directory named after a process that is gone but locked by a live one (as from
    # another pid namespace sharing the cache) belongs to it; an unlocked one does not.
    ended = subprocess.Popen(["true"])
    ended.wait()
    held, orphan = ".staging.%d.held00" % ended.pid, ".staging.%d.orph00" % ended.pid
    os.makedirs(env.cache(held))
    os.makedirs(env.cache(orphan, "geo@1.0.0.part.abc123"))
    lock = os.open(env.cache(held), os.O_RDONLY)
    fcntl.flock(lock, fcntl.LOCK_EX)
    try:
        # The next command that uses the cache removes the killed install's directory and
        # the orphan, and nothing of a live process.
        server.stalls.clear()
        env.kv("fetch", "geo", env=reg, expect=0)
        left = staging()
        check(len(left) == 2 and held in left and any(n.startswith(live_dir) for n in left), left)
        check(os.path.isfile(env.cache("geo@1.0.0", "kvor.pkg.toml")), "the fetch installed geo")
    finally:
        os.close(lock)
        live.kill()
        live.wait()
    env.kv("install", "app", env=reg, expect=0)
    check(staging() == [], staging())
    check(sorted(os.listdir(env.cache())) == ["geo@1.0.0"], os.listdir(env.cache()))


def test_install_refuses_dependency_names_that_are_no_single_path_component(env):
    for name in ("a/b", "..", "x:y", "e@f"):
        env.write("app/package.kvpkg", json.dumps({"name": "app", "dependencies": {name: "*"}}))
        r = env.kv("install", "app", env={"KVOR_REGISTRY": "file://" + env.path("reg")}, expect=1)
        check("dependência '%s': nome de pacote recusado: '%s'" % (name, name) in r.stderr, r.stderr)
    check(not os.path.exists(env.cache()) or os.listdir(env.cache()) == [], "nothing in the cache")


def test_package_mode_refuses_unusable_output_names(env):
    for name in ("a/b", "..", "."):
        env.write("p/kvor.pkg.toml", 'name = "%s"\nsources = ["m.kvor"]\n' % name)
        env.write("p/m.kvor", "void Main() {}\n")
        r = env.kv("--package", "p", expect=1)
        check("nome de pacote inválido para o executável: '%s'" % name in r.stderr, r.stderr)
    r = env.kv("--package", "p", "-o", env.path("out"), "-h", expect=0)
    check(re.search(r"sources: p/m\.kvor \n", r.stdout), r.stdout)


def test_package_mode_never_looks_for_a_dependency_outside_its_directories(env):
    # A package beside the app is no dependency named "../outside".
    env.package("outside", "outside", "1.0.0")
    env.write("p/m.kvor", "void Main() {}\n")
    for name in ("../outside", "a/../../outside", "outside@1.0.0"):
        env.write("p/package.kvpkg", json.dumps({"name": "p", "sources": ["m.kvor"], "dependencies": {name: "*"}}))
        r = env.kv("--package", "p", expect=1)
        check("kvorc: dependência '%s': nome de pacote recusado: '%s'" % (name, name) in r.stderr, r.stderr)


def test_package_mode_names_a_manifest_without_sources(env):
    # An entry alone lists no sources: the message names the manifest and its empty list.
    env.write("p/kvor.pkg.toml", 'name = "p"\nentry = "m.kvor"\n')
    env.write("p/m.kvor", "void Main() {}\n")
    r = env.kv("--package", "p", expect=1)
    check(r.stderr == "kvorc: no sources to compile: the 'sources' list of the manifest 'p/kvor.pkg.toml'"
                      " is empty\n", r.stderr)


def test_package_mode_names_the_source_that_imports_a_missing_module(env):
    # The entry imports util, util imports a module that is nowhere: the report names
    # util, not the entry, at the import.
    env.write("p/kvor.pkg.toml", 'name = "p"\nsources = ["main.kvor", "util.kvor"]\n')
    env.write("p/main.kvor", "import util;\nvoid Main() { println(util.f()); }\n")
    env.write("p/util.kvor", "module util;\nimport gone.deep;\nint f() { return 1; }\n")
    r = env.kv("--package", "p", expect=1)
    check(r.stderr.startswith("p/util.kvor:2:8: kvorc: module 'gone.deep' not found (searched in 'p')\n"
                              "import gone.deep;\n       ^\n"), r.stderr)
    # A module missing from the entry itself is reported against the entry.
    env.write("p/main.kvor", "import helpers;\nvoid Main() {}\n")
    r = env.kv("--package", "p", expect=1)
    check(r.stderr.startswith("p/main.kvor:1:8: kvorc: module 'helpers' not found (searched in 'p')\n"
                              "import helpers;\n       ^\n"), r.stderr)


if __name__ == "__main__":
    main([(n, f) for n, f in sorted(globals().items()) if n.startswith("test_")])
