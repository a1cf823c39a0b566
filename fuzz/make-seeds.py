#!/usr/bin/env python3
"""Writes the seed inputs of the protocol and filter fuzz targets into fuzz/corpus/, and their
dictionaries (fuzz/<target>.dict).

Small valid inputs of each kind: whole conversations of the program with the server (hello,
login, the three providers, tagged applies), the server's replies, filter texts. Run it again
after a change of the protocol; the files are committed.
"""
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
GUID = "{7B933796-138B-4E37-A647-5939BE48A2C2}"


def head(major, n):
    if n < 24:
        return bytes([major << 5 | n])
    for code, fmt, limit in ((24, ">B", 0xFF), (25, ">H", 0xFFFF), (26, ">I", 0xFFFFFFFF), (27, ">Q", None)):
        if limit is None or n <= limit:
            return bytes([major << 5 | code]) + struct.pack(fmt, n)


def cbor(value):
    if value is None:
        return b"\xf6"
    if value is True:
        return b"\xf5"
    if value is False:
        return b"\xf4"
    if isinstance(value, int):
        return head(0, value) if value >= 0 else head(1, -1 - value)
    if isinstance(value, float):
        return b"\xfb" + struct.pack(">d", value)
    if isinstance(value, bytes):
        return head(2, len(value)) + value
    if isinstance(value, str):
        data = value.encode("utf-8")
        return head(3, len(data)) + data
    if isinstance(value, list):
        return head(4, len(value)) + b"".join(cbor(v) for v in value)
    if isinstance(value, dict):
        return head(5, len(value)) + b"".join(cbor(k) + cbor(v) for k, v in value.items())
    raise TypeError(value)


def frame(message):
    payload = cbor(message)
    return struct.pack(">I", len(payload)) + payload


def hello(i=1):
    return {"op": "hello", "id": i, "server": "TalvoraRemoto.Remoto", "guid": GUID, "version": 1}


def get(i, provider, command=None, params=None):
    m = {"op": "getRecords", "id": i, "provider": provider}
    if command is not None:
        m["commandText"] = command
    if params is not None:
        m["params"] = params
    return m


def apply(i, provider, changes, tag=None, max_errors=0, params=None):
    m = {"op": "applyUpdates", "id": i, "provider": provider, "maxErrors": max_errors, "changes": changes}
    if params is not None:
        m["params"] = params
    if tag is not None:
        m["tag"] = tag
    return m


def plain_apply(i, provider, changes, tag=None, max_errors=0, params=None):
    """The same request in the order the program writes it: params before maxErrors."""
    m = {"op": "applyUpdates", "id": i, "provider": provider}
    if params is not None:
        m["params"] = params
    m["maxErrors"] = max_errors
    m["changes"] = changes
    if tag is not None:
        m["tag"] = tag
    return m


def change(kind, key, values=None):
    return {"kind": kind, "key": key, "values": values or {}}


ITENS = "dspCotacaoFornecedorProd"
OFERTA = "dspCotacaoOferta"
CONSULTAS = "dspConsultas"
TAG = bytes(range(16))

QUERIES = [
    "Select Empresa From Config",
    "Select Count(CodCotacao) As Cont From CotacaoFornecedorProd Where CodCotacao = 9001",
    "Select C.CodFor, CP.CodPro, CP.Preco From CotacaoFornecedorProd CP Inner Join CotacaoFornecedor C "
    "on CP.CodCotacao = C.CodCotacao Where (CodPedCompra = 1002 Or CodPub = 1002) "
    "And CP.Preco > 0 And CP.Preco Is Not null Order By CP.CodPro, CP.Preco",
    "Select CF.CodCotacao, S.CodPro, S.CodSim, F.DesFabr From Similares S Inner Join Produtos P on "
    "S.CodPro = P.CodPro Inner Join Fabricantes F on S.CodFabr = F.CodFabr Inner Join "
    "CotacaoFornecedorProd CF On S.CodPro = CF.CodPro Where S.Cotar = 'S' And P.GrupoSim = S.GrupoSim "
    "And CF.CodCotacao = 9002",
    "Select F.Senha, F.CodFor From Fornecedores F Where F.CnpjFor = '11222333000181'",
    "Select * From Fornecedores",
    "Delete From Config",
]

PARAMS = {"CodCotacao": 9002}


def session_seeds():
    seeds = {}
    # Mode byte 0: the session starts before hello.
    seeds["raw-hello"] = b"\x00" + frame(hello())
    seeds["raw-hello-login"] = b"\x00" + frame(hello()) + frame(
        {"op": "login", "id": 2, "cnpj": "11222333000181", "proof": bytes(32)})
    seeds["raw-before-login"] = b"\x00" + frame(get(1, ITENS, params=PARAMS))
    seeds["raw-bad-identity"] = b"\x00" + frame({**hello(), "guid": "{00000000-0000-0000-0000-000000000000}"})
    seeds["raw-unknown-op"] = b"\x00" + frame({"op": "shutdown", "id": 7})
    seeds["raw-zero-frame"] = b"\x00" + frame(hello()) + b"\x00\x00\x00\x00"
    # Mode byte 1: logged in as the demo supplier.
    for n, query in enumerate(QUERIES):
        seeds[f"query-{n}"] = b"\x01" + frame(get(3, CONSULTAS, query))
    seeds["items"] = b"\x01" + frame(get(3, ITENS, params=PARAMS)) + frame(get(4, OFERTA, params=PARAMS))
    seeds["modify-price"] = b"\x01" + frame(apply(3, ITENS, [
        change("modify", {"CODCOTACAO": 9002, "CODPRO": 103}, {"PRECO": 19.75, "OBSERVACAO": "Pronta entrega"})],
        tag=TAG, params=PARAMS))
    seeds["insert-items"] = b"\x01" + frame(apply(3, ITENS, [
        change("insert", {"CODCOTACAO": 9001, "CODPRO": 101}, {"QTD": 20, "PRECO": 0.0, "OBSERVACAO": None}),
        change("insert", {"CODCOTACAO": 9001, "CODPRO": 104}, {"QTD": 10, "PRECO": 0.0})], params=PARAMS))
    offer = change("insert", {"CODCOTACAO": 9002, "CODPRO": 103, "CODOFERTA": 3},
                   {"CODPROFABR": "W712/83", "FABRICANTE": "Mann-Filter", "VALOR": 18.4, "ESTOQUE": None})
    seeds["offer-retry"] = b"\x01" + frame(apply(3, OFERTA, [offer], tag=TAG)) + frame(apply(4, OFERTA, [offer], tag=TAG))
    seeds["offer-delete"] = b"\x01" + frame(apply(3, OFERTA, [
        change("delete", {"CODCOTACAO": 9002, "CODPRO": 111, "CODOFERTA": 1})], max_errors=-1))
    seeds["refused-closed"] = b"\x01" + frame(apply(3, ITENS, [
        change("modify", {"CODCOTACAO": 9004, "CODPRO": 140}, {"PRECO": 1.0}),
        change("modify", {"CODCOTACAO": 9101, "CODPRO": 101}, {"PRECO": 1.0})], max_errors=1))
    # Mode bit 1: the same bytes through the server's connection loop.
    for name in ("raw-hello-login", "raw-zero-frame", "query-0", "items", "offer-retry"):
        seeds["conn-" + name] = bytes([seeds[name][0] | 2]) + seeds[name][1:]
    return seeds


def field(name, kind, size=None, required=None):
    f = {"name": name, "type": kind}
    if size is not None:
        f["size"] = size
    if required is not None:
        f["required"] = required
    return f


def reply_seeds():
    seeds = {}
    seeds["hello"] = frame({"id": 1, "ok": True, "server": "TalvoraRemoto.Remoto", "guid": GUID,
                            "version": 1, "nonce": bytes(32)})
    seeds["login"] = frame({"id": 2, "ok": True, "codfor": 1})
    seeds["error"] = frame({"id": 2, "ok": False, "error": {"code": "login", "message": "CNPJ ou senha não conferem."}})
    seeds["items"] = frame({"id": 3, "ok": True,
                            "fields": [field("CODCOTACAO", "integer", required=True), field("CODPRO", "integer"),
                                       field("PRECO", "float"), field("OBSERVACAO", "text", 200)],
                            "rows": [[9002, 103, 21.9, "Entrega em 2 dias"], [9002, 106, 30.5, None],
                                     [9002, 111, 149.0, None]]})
    seeds["empresa"] = frame({"id": 4, "ok": True, "fields": [field("Empresa", "text", 50)],
                              "rows": [["Auto Peças Sant'Ana Ltda."]]})
    seeds["apply"] = frame({"id": 5, "ok": True, "errorCount": 1,
                            "results": [{"status": "applied"},
                                        {"status": "refused", "message": "Registro não encontrado ou alterado por outro usuário."},
                                        {"status": "skipped"}]})
    seeds["two-replies"] = seeds["login"] + seeds["empresa"]
    # The same target reads apply requests as the server does, straight and the general way.
    seeds["apply-items"] = frame(plain_apply(6, ITENS, [
        change("modify", {"CODCOTACAO": 9002, "CODPRO": 103}, {"PRECO": 19.75, "OBSERVACAO": "Pronta entrega"}),
        change("insert", {"CODCOTACAO": 9001, "CODPRO": 104}, {"QTD": 10, "PRECO": 0.0, "OBSERVACAO": None}),
        change("delete", {"CODCOTACAO": 9001, "CODPRO": 101})], tag=TAG, params=PARAMS))
    seeds["apply-offer"] = frame(plain_apply(7, OFERTA, [change("insert", {"CODCOTACAO": 9002, "CODPRO": 103, "CODOFERTA": 3},
        {"CODPROFABR": "W712/83", "FABRICANTE": "Mann-Filter", "VALOR": 18.4, "ESTOQUE": None})], max_errors=-1))
    return seeds


def filter_seeds():
    texts = ["", "CODPRO = 101", "CodCotacao = 9001 And CodPro = 104", "codpro=-7", "CODPRO = 101And PRECO = 3",
             "PRECO = 0", "OBS = 1", "CODPRO = 99999999999999999999", "CODPRO = 1 And", "= 5", "Nada = 1"]
    seeds = {}
    for n, text in enumerate(texts):
        for option in (0, 1, 2, 4):
            seeds[f"text-{n}-{option}"] = bytes([option]) + text.encode("utf-8")
    return seeds


SESSION_WORDS = ["op", "id", "hello", "login", "getRecords", "applyUpdates", "server", "guid", "version",
                 "TalvoraRemoto.Remoto", GUID, "cnpj", "11222333000181", "proof", "provider", "commandText",
                 "params", "maxErrors", "changes", "kind", "key", "values", "insert", "modify", "delete", "tag",
                 CONSULTAS, ITENS, OFERTA, "CodCotacao", "CODCOTACAO", "CODPRO", "CODOFERTA", "QTD", "PRECO",
                 "OBSERVACAO", "CODPROFABR", "FABRICANTE", "VALOR", "ESTOQUE"]
SQL_WORDS = ["Select ", " From ", " Where ", " Inner Join ", " Left Join ", " On ", " And ", " Or ", " Order By ",
             " Group By ", " Union ", "Count(", " Is Null", "With ", "Pragma ", "Insert Into ", "Attach ",
             "Fornecedores", "Senha", "CnpjFor", "Config", "Empresa", "CotacaoFornecedor", "CotacaoFornecedorProd",
             "CotacaoOferta", "Produtos", "Similares", "RemotoAplicacoes", "sqlite_master", "main.", "temp."]
REPLY_WORDS = ["id", "ok", "error", "code", "message", "server", "guid", "version", "nonce", "codfor", "fields",
               "rows", "name", "type", "size", "required", "integer", "float", "text", "errorCount", "results",
               "status", "applied", "refused", "skipped", "op", "applyUpdates", "provider", "params", "maxErrors",
               "changes", "kind", "key", "values", "insert", "modify", "delete", "tag", ITENS, "CODCOTACAO",
               "CODPRO", "QTD", "PRECO", "OBSERVACAO"]


def escaped(data):
    return "".join(chr(b) if 0x20 <= b < 0x7F and b not in (0x22, 0x5C) else f"\\x{b:02X}" for b in data)


def write_dict(target, entries):
    with open(os.path.join(HERE, f"{target}.dict"), "w") as out:
        out.write("# CBOR texts and values the target's input is made of (written by make-seeds.py)\n")
        for data in entries:
            out.write(f'"{escaped(data)}"\n')


def cbor_words(words):
    entries = [cbor(w) for w in words]
    entries += [b"\xa4", b"\xa5", b"\xa6", b"\x81", b"\x82", b"\xf6", b"\xf5", b"\xf4", b"\x50" + TAG,
                cbor(9001), cbor(9002), cbor(101), cbor(103), cbor(-1), cbor(0.5), cbor(2**31), b"\x00\x00\x00"]
    return entries


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        digest = hashlib.sha1(data).hexdigest()[:12]
        with open(os.path.join(folder, f"seed-{name}-{digest}"), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    write("server_session", session_seeds())
    write("reply_decoder", reply_seeds())
    write("filter_expression", filter_seeds())
    write_dict("fuzz_server_session", cbor_words(SESSION_WORDS) + [w.encode() for w in SQL_WORDS])
    write_dict("fuzz_reply_decoder", cbor_words(REPLY_WORDS))
    write_dict("fuzz_filter_expression", [w.encode() for w in (" And ", " = ", "CODPRO", "CODCOTACAO", "PRECO",
                                                               "OBS", "-", "9223372036854775808")])
