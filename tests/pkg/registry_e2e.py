"""kvorc publish / fetch end to end: a registry made by publish, served over loopback
HTTP, HTTPS and file://; signatures made by the openssl CLI; hostile archives."""
import hashlib
import io
import json
import os
import subprocess
import tarfile
import gzip

from e2e_support import Server, check, main, self_signed_cert


def publish(env, name, version, body="x", out="reg"):
    src = env.package("src-%s-%s" % (name, version), name, version, {"lib.kvor": "module %s; // %s\n" % (name, body)})
    return env.kv("publish", src, "--out", env.path(out), expect=0)


def fetch_lines(env, name, base, version, digest, sig_line):
    inst = env.cache("%s@%s" % (name, version))
    return ["kvorc: fetch %s (registry: %s)" % (name, base),
            "  GET %s/%s/index.json" % (base, name),
            "  resolved: %s" % version,
            "  GET %s/%s/%s.tar.gz" % (base, name, version),
            "  sha256: %s (verified)" % digest,
            sig_line,
            "  instalado em %s" % inst]


def test_http_and_file_registries(env):
    for v in ("1.0.0", "1.4.0", "2.0.0"):
        publish(env, "geo", v)
    digest = hashlib.sha256(env.read("reg/geo/1.4.0.tar.gz")).hexdigest()
    server = env.serve(env.path("reg"))
    r = env.kv("fetch", "geo@^1.0.0", env={"KVOR_REGISTRY": server.url}, expect=0)
    check(r.stdout == "kvorc: fetch OK: %s (v1.4.0)\n" % env.cache("geo@1.4.0"), r.stdout)
    size = len(env.read("reg/geo/1.4.0.tar.gz"))
    lines = fetch_lines(env, "geo", server.url, "1.4.0", digest, "  ed25519: unverified (.sig/.pub ausentes)")
    lines.insert(4, "\r  %d / %d bytes (100%%)        " % (size, size))  # one chunk, then the line break
    check(r.stderr == "\n".join(lines) + "\n", "stderr:\n%s\nexpected:\n%s" % (r.stderr, "\n".join(lines)))
    check(server.take_requests() == ["/geo/index.json", "/geo/1.4.0.tar.gz", "/geo/1.4.0.sig", "/geo/1.4.0.pub"],
          "requests")
    r = env.kv("fetch", "geo@^1.0.0", env={"KVOR_REGISTRY": server.url}, expect=0)
    check("  cache hit: %s\n" % env.cache("geo@1.4.0") in r.stderr, r.stderr)
    check(server.take_requests() == ["/geo/index.json"], "a cache hit asks for the index only")

    # The same registry as a file URL: no progress lines, the line break is still there.
    base = "file://" + env.path("reg")
    r = env.kv("fetch", "geo", env={"KVOR_REGISTRY": base}, expect=0)
    check("  GET %s/geo/2.0.0.tar.gz\n\n  sha256: " % base in r.stderr, r.stderr)
    r = env.kv("fetch", "geo@^3.0.0", env={"KVOR_REGISTRY": base}, expect=1)
    check(r.stderr.endswith("kvorc: fetch failed: nenhuma versão casa com '^3.0.0'\n"), r.stderr)
    r = env.kv("fetch", "geo", expect=1)
    check(r.stderr == "kvorc: fetch failed: nenhum registro configurado (defina KVOR_REGISTRY)\n", r.stderr)

    # An upper bound holds: 2.0.0 is published, the range stays below it.
    for spec in ("geo@>=1.0.0 <2.0.0", "geo@>=1.0.0, <2.0.0"):
        r = env.kv("fetch", spec, env={"KVOR_REGISTRY": base}, expect=0)
        check("  resolved: 1.4.0\n" in r.stderr, r.stderr)
    # A malformed range is named as such before any request, with the accepted forms.
    for bad in ("^1", "1.x", "~1.2", "1.2", "bogus!!"):
        r = env.kv("fetch", "geo@" + bad, env={"KVOR_REGISTRY": server.url}, expect=1)
        check(r.stderr.startswith("kvorc: fetch failed: faixa de versão inválida '%s': as formas aceitas são " % bad)
              and r.stderr.count("\n") == 1, r.stderr)
    check(server.take_requests() == [], "an invalid range asks nothing")

    # An index of another shape is unreadable, not an index without matching versions.
    for index, why in (('{"name": "w"}', "falta a lista 'versions'"),
                       ('{"versions": "1.0.0"}', "'versions' não é uma lista"),
                       ('{"versions": ["1.0.0", 2]}', "o item 1 de 'versions' não é um texto")):
        env.write("reg/w/index.json", index)
        r = env.kv("fetch", "w", env={"KVOR_REGISTRY": base}, expect=1)
        check(r.stderr.endswith("kvorc: fetch failed: index.json ilegível: %s\n" % why), r.stderr)


def test_publish_index_is_merged_in_order(env):
    for v, body in (("1.9.0", "a"), ("1.10.0", "b"), ("1.9.0", "c")):
        r = publish(env, "geo", v, body)
    out = r.stdout.splitlines()
    tar = env.path("reg/geo/1.9.0.tar.gz")
    d = {v: hashlib.sha256(env.read("reg/geo/%s.tar.gz" % v)).hexdigest() for v in ("1.9.0", "1.10.0")}
    check(out == ["kvorc: published geo v1.9.0 at '%s'" % tar, "  sha256: " + d["1.9.0"],
                  "  index:  " + env.path("reg/geo/index.json")], r.stdout)
    golden = ('{"name":"geo","versions":["1.9.0","1.10.0"],"dist":{"1.10.0":{"tar":"1.10.0.tar.gz","sha256":"%s"},'
              '"1.9.0":{"tar":"1.9.0.tar.gz","sha256":"%s"}}}' % (d["1.10.0"], d["1.9.0"]))
    check(env.read("reg/geo/index.json").decode() == golden, env.read("reg/geo/index.json"))
    # Publishing 1.9.0 again replaced its archive and digest: the archive holds the last body.
    check(env.read("reg/geo/1.9.0.sha256").decode().split()[0] == d["1.9.0"], env.read("reg/geo/1.9.0.sha256"))
    with tarfile.open(tar) as archive:
        lib = archive.extractfile([m for m in archive.getmembers() if m.name.endswith("lib.kvor")][0]).read()
    check(lib == b"module geo; // c\n", lib)
    # An http(s) output (KVOR_REGISTRY by default) is refused, not made a directory.
    src = env.path("src-geo-1.9.0")
    r = env.kv("publish", src, env={"KVOR_REGISTRY": "http://127.0.0.1:9/r"}, expect=1)
    check("publish falhou" in r.stderr or "publish failed" in r.stderr, r.stderr)
    check(not os.path.exists(env.path("http:")), "no local directory named after the URL")
    env.package("evil", "../evil", "1.0.0")
    env.kv("publish", env.path("evil"), "--out", env.path("reg"), expect=1)
    check(not os.path.exists(env.path("evil", "1.0.0.tar.gz")), "nothing outside the output")


def test_publish_refuses_a_manifest_missing_or_misnaming_a_field(env):
    cases = (('version = "1.0.0"\n', "manifesto não contém campo 'name'"),
             ('name = "geo"\n', "manifesto não contém campo 'version'"),
             ('name = "a/b"\nversion = "1.0.0"\n', "campo 'name' do manifesto: nome de pacote recusado: 'a/b'"),
             ('name = "geo"\nversion = "1.0.0"\nsources = ["lib.kvor", "gone.kvor"]\n',
              "campo 'sources' do manifesto: o arquivo 'gone.kvor' não existe em "))
    for manifest, error in cases:
        env.write("p/kvor.pkg.toml", manifest)
        env.write("p/lib.kvor", "module geo;\n")
        r = env.kv("publish", env.path("p"), "--out", env.path("reg"), expect=1)
        check(r.stderr.startswith("kvorc: publish failed: " + error), r.stderr)
        check(not os.path.exists(env.path("reg")), "nothing published: " + manifest)


def test_publish_takes_only_importable_names_and_semver_versions(env):
    not_a_name = "não é um nome de pacote: use identificadores"
    reserved = "é uma palavra reservada da linguagem, e nenhum programa poderia importar o pacote"
    not_semver = "não segue SemVer (MAJOR.MINOR.PATCH sem zeros à esquerda"
    cases = [
        # name, version, sources, the error (None: published)
        ("while", "1.0.0", "", "campo 'name' do manifesto: 'while': 'while' " + reserved),
        ("lib.match", "1.0.0", "", "campo 'name' do manifesto: 'lib.match': 'match' " + reserved),
        ("a b", "1.0.0", "", "campo 'name' do manifesto: 'a b' " + not_a_name),
        ("9lives", "1.0.0", "", "'9lives' " + not_a_name),
        ("lib..core", "1.0.0", "", "'lib..core' " + not_a_name),
        ("geo-x", "1.0.0", "", "'geo-x' " + not_a_name),
        ("geo", "01.0.0", "", "versão '01.0.0' " + not_semver),
        ("geo", "1.00.0", "", "versão '1.00.0' " + not_semver),
        ("geo", "1.0.0-01", "", "versão '1.0.0-01' " + not_semver),
        ("geo", "1.0", "", "versão '1.0' " + not_semver),
        ("geo", "1.0.0-", "", "versão '1.0.0-' " + not_semver),
        ("geo", "1.0.0", '"lib.kvor", "../a.kvor"', "'sources' fora do diretório do pacote: '../a.kvor'"),
        ("lib.core", "1.0.0", "", None),
        ("_geo2", "1.0.0-rc.1+build.05", "", None),
    ]
    env.write("a.kvor", "module a;\n")
    for name, version, sources, error in cases:
        manifest = 'name = "%s"\nversion = "%s"\n' % (name, version)
        if sources:
            manifest += "sources = [%s]\n" % sources
        env.write("p/kvor.pkg.toml", manifest)
        env.write("p/lib.kvor", "module geo;\n")
        r = env.kv("publish", env.path("p"), "--out", env.path("reg"), expect=0 if error is None else 1)
        if error is not None:
            check(r.stderr.startswith("kvorc: publish failed: ") and error in r.stderr, "%s: %s" % (manifest, r.stderr))
            check(not os.path.exists(env.path("reg", name)), "nothing published: " + manifest)
        else:
            check(os.path.exists(env.path("reg", name, version + ".tar.gz")), manifest)


def openssl_key(env):
    key = env.path("key.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", key], check=True, capture_output=True)
    der = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return key, der[-32:]


def sign(key, path, out):
    subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", path, "-out", out], check=True,
                   capture_output=True)


def test_signatures(env):
    publish(env, "s", "1.0.0")
    key, pub = openssl_key(env)
    tar = env.path("reg/s/1.0.0.tar.gz")
    sign(key, tar, env.path("reg/s/1.0.0.sig"))
    env.write("reg/s/1.0.0.pub", pub)
    base = {"KVOR_REGISTRY": "file://" + env.path("reg")}
    r = env.kv("fetch", "s", env=base, expect=0)
    check("  ed25519: valid signature\n" in r.stderr, r.stderr)

    def refetch(expect, extra=None):
        subprocess.run(["rm", "-rf", env.cache("s@1.0.0")], check=True)
        e = dict(base)
        e.update(extra or {})
        return env.kv("fetch", "s", env=e, expect=expect)

    # A flipped archive byte, with the index digest updated so only the signature can tell.
    data = bytearray(env.read("reg/s/1.0.0.tar.gz"))
    data[len(data) // 2] ^= 0x01
    env.write("reg/s/1.0.0.tar.gz", bytes(data))
    index = json.loads(env.read("reg/s/index.json"))
    index["dist"]["1.0.0"]["sha256"] = hashlib.sha256(bytes(data)).hexdigest()
    env.write("reg/s/index.json", json.dumps(index))
    r = refetch(1)
    check("  ed25519: ERROR - signature check failed\n" in r.stderr, r.stderr)
    check("fetch failed: ed25519: a assinatura (.sig) não confere com a chave pública (.pub) para este arquivo\n"
          in r.stderr, r.stderr)
    check(not os.path.exists(env.cache("s@1.0.0")), "no install after a bad signature")

    env.write("reg/s/1.0.0.sig", env.read("reg/s/1.0.0.sig")[:63])
    r = refetch(1)
    check("assinatura invalida: sig=63 pub=32 (esperado 64/32)" in r.stderr, r.stderr)

    os.remove(env.path("reg/s/1.0.0.sig"))
    publish(env, "s", "1.0.0")
    for value in ("0", "1", ""):
        r = refetch(1, {"KVOR_REQUIRE_SIG": value})
        check("assinatura obrigatoria (KVOR_REQUIRE_SIG=%s) mas .sig/.pub ausentes" % value in r.stderr, r.stderr)
    r = refetch(0)
    check("  ed25519: unverified (.sig/.pub ausentes)\n" in r.stderr, r.stderr)


def test_https(env):
    publish(env, "t", "1.0.0")
    server = env.serve(env.path("reg"), tls=True)
    r = env.kv("fetch", "t", env={"KVOR_REGISTRY": server.url}, expect=1)
    check("falha ao buscar index.json (status 0): " in r.stderr, r.stderr)
    r = env.kv("fetch", "t", env={"KVOR_REGISTRY": server.url, "KVOR_ALLOW_INSECURE_TLS": "0"}, expect=1)
    check("falha ao buscar index.json (status 0): " in r.stderr, r.stderr)
    r = env.kv("fetch", "t", env={"KVOR_REGISTRY": server.url, "KVOR_ALLOW_INSECURE_TLS": "1"}, expect=0)
    server.take_requests()
    # Redirects keep the scheme: from this https registry neither to http nor to a file.
    plain = env.serve(env.path("reg"))
    for target in (plain.url + "/t/index.json", "file:///etc/hostname"):
        server.redirects["/moved/t/index.json"] = target
        r = env.kv("fetch", "t", env={"KVOR_REGISTRY": server.url + "/moved", "KVOR_ALLOW_INSECURE_TLS": "1"},
                   expect=1)
        check("falha ao buscar index.json (status 0): " in r.stderr, r.stderr)
        check(server.take_requests() == ["/moved/t/index.json"], "one request")
        check(plain.take_requests() == [], "nothing over http")
    server.redirects["/moved/t/index.json"] = "/t/index.json"
    env.kv("fetch", "t", env={"KVOR_REGISTRY": server.url + "/moved", "KVOR_ALLOW_INSECURE_TLS": "1"}, expect=0)
    server.take_requests()

    # An https index may not send the archive request over http, nor to a file.
    for tar in ("http://127.0.0.1:%s/t/1.0.0.tar.gz" % server.url.rsplit(":", 1)[1], "file:///etc/hostname"):
        index = json.loads(env.read("reg/t/index.json"))
        index["dist"]["1.0.0"]["tar"] = tar
        env.write("reg/t/index.json", json.dumps(index))
        subprocess.run(["rm", "-rf", env.cache("t@1.0.0")], check=True)
        r = env.kv("fetch", "t", env={"KVOR_REGISTRY": server.url, "KVOR_ALLOW_INSECURE_TLS": "1"}, expect=1)
        check("URL do tarball fora do registro recusada: " + tar in r.stderr, r.stderr)
        check(server.take_requests() == ["/t/index.json"], "no request after the index")


def private_authority(env):
    """A self-signed authority (ca.pem) and, signed by it, the loopback server's key and
    certificate (tls/key.pem, tls/cert.pem); the path of ca.pem."""
    tls = env.path("tls")
    os.makedirs(tls, exist_ok=True)

    def openssl(*args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True, cwd=tls)

    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "1", "-subj", "/CN=kvor test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", *curve, "-keyout", "key.pem", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    env.write("tls/ext.cnf", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "cert.pem", "-days", "1", "-extfile", "ext.cnf")
    return os.path.join(tls, "ca.pem")


def test_https_with_a_private_authority(env):
    publish(env, "t", "1.0.0")
    ca = private_authority(env)
    server = Server(env.path("reg"), env.path("tls"))
    env.servers.append(server)
    base = {"KVOR_REGISTRY": server.url}
    # Without the authority the certificate is refused; with it, in either variable,
    # the fetch succeeds with verification on.
    r = env.kv("fetch", "t", env=base, expect=1)
    check("falha ao buscar index.json (status 0): " in r.stderr, r.stderr)
    other = env.path("other")
    os.makedirs(other)
    self_signed_cert(other)
    unrelated = os.path.join(other, "cert.pem")
    # CURL_CA_BUNDLE is read before SSL_CERT_FILE, as curl reads them.
    for variables in ({"SSL_CERT_FILE": ca}, {"CURL_CA_BUNDLE": ca}, {"CURL_CA_BUNDLE": ca, "SSL_CERT_FILE": unrelated}):
        subprocess.run(["rm", "-rf", env.cache("t@1.0.0")], check=True)
        r = env.kv("fetch", "t", env=dict(base, **variables), expect=0)
        check("  instalado em %s\n" % env.cache("t@1.0.0") in r.stderr, "%s: %s" % (variables, r.stderr))
    # Another authority does not vouch for this server, nor does a missing file.
    for trusted in (unrelated, env.path("missing.pem")):
        subprocess.run(["rm", "-rf", env.cache("t@1.0.0")], check=True)
        r = env.kv("fetch", "t", env=dict(base, SSL_CERT_FILE=trusted), expect=1)
        check("falha ao buscar index.json (status 0): " in r.stderr, trusted + ": " + r.stderr)


def reg_member(name, data=b"x"):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    return info, data


def link_member(name, target, kind):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = target
    return info, None


def hostile_members():
    reg = reg_member
    return {
        "parent": [reg("kvor.pkg.toml", b'name = "h"\n'), reg("../x")],
        "absolute": [reg("kvor.pkg.toml"), reg("/abs-x")],
        "colon": [reg("kvor.pkg.toml"), reg("a:b")],
    }


def serve_archive(env, name, tar_bytes):
    gz = gzip.compress(tar_bytes)
    env.write("reg/%s/1.0.0.tar.gz" % name, gz)
    env.write("reg/%s/index.json" % name, json.dumps(
        {"name": name, "versions": ["1.0.0"],
         "dist": {"1.0.0": {"tar": "1.0.0.tar.gz", "sha256": hashlib.sha256(gz).hexdigest()}}}))


def tar_of(members, fmt=tarfile.USTAR_FORMAT):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as t:
        for info, data in members:
            t.addfile(info, io.BytesIO(data) if data is not None else None)
    return buf.getvalue()


def test_hostile_archives(env):
    base = {"KVOR_REGISTRY": "file://" + env.path("reg")}
    cases = {k: tar_of(v) for k, v in hostile_members().items()}
    big = tarfile.TarInfo("kvor.pkg.toml")
    big.size = 4096
    cases["size past the end"] = big.tobuf(tarfile.USTAR_FORMAT) + b"short" + b"\0" * 507
    for i, (what, tar_bytes) in enumerate(sorted(cases.items())):
        name = "h%d" % i
        serve_archive(env, name, tar_bytes)
        r = env.kv("fetch", name, env=base, expect=1)
        check("fetch failed: falha ao extrair tarball: " in r.stderr, "%s: %s" % (what, r.stderr))
        if what in ("parent", "absolute", "colon"):
            # The failure names the entry at fault, on its own line and in the fetch's.
            entry = hostile_members()[what][-1][0].name
            refused = "tar: entrada '%s' recusada: sairia do diretório do pacote\n" % entry
            check("kvor: " + refused in r.stderr and "falha ao extrair tarball: " + refused in r.stderr,
                  "%s: %s" % (what, r.stderr))
        if what == "size past the end":
            check("falha ao extrair tarball: tar: dados alem do fim do arquivo na entrada 'kvor.pkg.toml'\n"
                  in r.stderr, r.stderr)
        check(not os.path.exists(env.cache("%s@1.0.0" % name)), what + ": no N@V")
        r = env.kv("fetch", name, env=base, expect=1)
        check("cache hit" not in r.stderr, what + ": no later cache hit")
    check(sorted(os.listdir(env.cache())) == [], "nothing left in the cache: %s" % os.listdir(env.cache()))
    for outside in (env.path("x"), env.home + "/.kvor/x", "/abs-x", env.path("reg", "x")):
        check(not os.path.exists(outside), "written outside: " + outside)

    # An archive that says it is another package, or another version, is refused.
    for name, manifest, why in (("geo", b'name = "other"\nversion = "1.0.0"\n',
                                 "o manifesto do arquivo é do pacote 'other', não de 'geo'"),
                                ("geo3", b'name = "geo3"\nversion = "2.0.0"\n',
                                 "o manifesto do arquivo diz a versão '2.0.0', não '1.0.0'")):
        serve_archive(env, name, tar_of([reg_member("kvor.pkg.toml", manifest), reg_member("lib.kvor")]))
        r = env.kv("fetch", name, env=base, expect=1)
        check(r.stderr.endswith("kvorc: fetch failed: " + why + "\n"), r.stderr)
        check(not os.path.exists(env.cache(name + "@1.0.0")), name + ": nothing installed")
    check(sorted(os.listdir(env.cache())) == [], "nothing left in the cache: %s" % os.listdir(env.cache()))

    # Links are skipped, never created: what follows lands below the package directory.
    serve_archive(env, "links", tar_of([reg_member("kvor.pkg.toml"), link_member("out", "../../..", tarfile.SYMTYPE),
                                         link_member("hard", "/etc/hostname", tarfile.LNKTYPE), reg_member("out/x")]))
    env.kv("fetch", "links", env=base, expect=0)
    check(os.path.isfile(env.cache("links@1.0.0", "out", "x")), "file below a skipped link's name")
    check(not os.path.islink(env.cache("links@1.0.0", "out")) and not os.path.exists(env.cache("links@1.0.0", "hard")),
          "no link created")
    check(not os.path.exists(env.path("x")) and not os.path.exists(env.home + "/.kvor/x"), "nothing outside")

    # A cut gzip stream fails even when the digest names the cut bytes.
    good = tar_of([(tarfile.TarInfo("kvor.pkg.toml"), b"")])
    gz = gzip.compress(good)
    env.write("reg/cut/1.0.0.tar.gz", gz[:-12])
    env.write("reg/cut/index.json", json.dumps({"versions": ["1.0.0"], "dist": {"1.0.0": {
        "sha256": hashlib.sha256(gz[:-12]).hexdigest()}}}))
    r = env.kv("fetch", "cut", env=base, expect=1)
    check("kvor: gunzip falhou para " in r.stderr, r.stderr)

    # A pax header is skipped: its path does not replace the entry's own name.
    info = tarfile.TarInfo("lib.kvor")
    info.size = 1
    info.pax_headers = {"path": "../pax-escape"}
    serve_archive(env, "pax", tar_of([(tarfile.TarInfo("kvor.pkg.toml"), b""), (info, b"y")], tarfile.PAX_FORMAT))
    env.kv("fetch", "pax", env=base, expect=0)
    check(os.path.exists(env.cache("pax@1.0.0", "lib.kvor")), "pax entry unpacked under its ustar name")
    check(not os.path.exists(env.cache("pax-escape")), "pax path ignored")


if __name__ == "__main__":
    main([(n, f) for n, f in sorted(globals().items()) if n.startswith("test_")])
