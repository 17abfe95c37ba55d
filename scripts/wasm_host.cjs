// Runs a WebAssembly module that kvorc built for wasm32-unknown-unknown the way a host
// page would: the module imports the runtime from `env`; this host gives it the print
// functions, the run-time checks with the native runtime's lines, the integer and float
// functions the module leaves to its host, and a bump allocator, and calls `main`. Exceptions never reach
// the host: the module handles them itself and ends an uncaught one through
// kvor_throw_uncaught, which names the value as the native runtime does.
// Usage: node wasm_host.cjs module.wasm [export...]: prints what the program prints, a
// panic's line on standard error; exit status 0, 1 after a panic, 2 when exports are named
// and the module's are not exactly those.
"use strict";
const fs = require("fs");

const [modulePath, ...expectedExports] = process.argv.slice(2);
const wasmModule = new WebAssembly.Module(fs.readFileSync(modulePath));
const exported = WebAssembly.Module.exports(wasmModule).map((e) => e.name);
const missing = expectedExports.filter((name) => !exported.includes(name));
const extra = expectedExports.length === 0 ? [] : exported.filter((name) => !expectedExports.includes(name));
if (missing.length > 0 || extra.length > 0) {
  process.stderr.write(`exports missing: [${missing.join(", ")}], unexpected: [${extra.join(", ")}]\n`);
  process.exit(2);
}

let memory = null;
let heapTop = 0;
let classDescriptors = 0;
const out = [];
const decoder = new TextDecoder();
const cString = (address) => {
  const bytes = new Uint8Array(memory.buffer, Number(address));
  return decoder.decode(bytes.subarray(0, bytes.indexOf(0)));
};
// A finite double's exact decimal value: digits * 10^-scale (every double is a
// fraction with a power of two below it, so its decimal expansion ends).
const exactDecimal = (v) => {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, v);
  const bits = view.getBigUint64(0);
  const biased = Number((bits >> 52n) & 0x7ffn);
  const mantissa = (bits & ((1n << 52n) - 1n)) | (biased === 0 ? 0n : 1n << 52n);
  const exponent = (biased === 0 ? 1 : biased) - 1075;
  if (exponent >= 0) return { digits: (mantissa << BigInt(exponent)).toString(), scale: 0 };
  return { digits: (mantissa * 5n ** BigInt(-exponent)).toString(), scale: -exponent };
};
// The sign bit of a NaN, which no comparison shows: the native runtime prints "-nan" for
// one with the bit set (as x86's default NaN, the result of 0.0 / 0.0, has).
const nanBits = new Float64Array(1);
const negativeNaN = (v) => {
  nanBits[0] = v;
  return (new Uint8Array(nanBits.buffer)[7] & 0x80) !== 0;
};
// C's printf("%.<p>g") as glibc prints it: p significant digits of the exact value, a
// tie rounded to even, trailing zeros dropped, the exponent form below 1e-4 and from 10^p
// on; "%g" is p = 6.
const formatGP = (v, p) => {
  if (Number.isNaN(v)) return negativeNaN(v) ? "-nan" : "nan";
  if (!Number.isFinite(v)) return v < 0 ? "-inf" : "inf";
  if (v === 0) return Object.is(v, -0) ? "-0" : "0";
  const { digits, scale } = exactDecimal(Math.abs(v));
  let exponent = digits.length - 1 - scale;
  let kept = digits.slice(0, p).padEnd(p, "0");
  const rest = digits.slice(p);
  const odd = Number(kept[p - 1]) % 2 === 1;
  if (rest[0] > "5" || (rest[0] === "5" && (/[1-9]/.test(rest.slice(1)) || odd))) {
    kept = (BigInt(kept) + 1n).toString();
    if (kept.length > p) {
      kept = kept.slice(0, p);
      exponent += 1;
    }
  }
  const strip = (text) => (text.includes(".") ? text.replace(/0+$/, "").replace(/\.$/, "") : text);
  const sign = v < 0 ? "-" : "";
  if (exponent < -4 || exponent >= p) {
    const power = `e${exponent < 0 ? "-" : "+"}${String(Math.abs(exponent)).padStart(2, "0")}`;
    return `${sign}${strip(`${kept[0]}.${kept.slice(1)}`)}${power}`;
  }
  const fixed = exponent >= 0 ? `${kept.slice(0, exponent + 1)}.${kept.slice(exponent + 1)}`
                              : `0.${"0".repeat(-exponent - 1)}${kept}`;
  return sign + strip(fixed);
};
const formatG = (v) => formatGP(v, 6);
class Panic extends Error {}
let panicLine = "";
const fail = (line) => {
  panicLine = `kvor: ${line}\n`;
  throw new Panic(line);
};
const panic = (text) => fail(`panic: ${text}`);
// A check's text with the statement's line, when the module passed one.
const atLine = (text, line) => `${text}${line > 0n ? ` (linha ${line})` : ""}`;
// The overflow error of checked arithmetic with the exact value (kvor_int_overflow in the
// runtime): the operation in the low four bits, 16 for unsigned operands, 32 for a uint
// result, the result's width from bit 8.
const intOverflowText = (a, b, operation) => {
  const op = Number(operation & 15n);
  const widen = (v) => ((operation & 16n) !== 0n ? BigInt.asUintN(64, v) : v);
  const [x, y] = [widen(a), widen(b)];
  const shift = y > 64n ? 64n : y;
  const exact = [x + y, x - y, x * y, -x, x < 0n ? -((-x) << shift) : x << shift, x, x][op] ?? x;
  const bits = (operation >> 8n) & 127n;
  const unsignedResult = (operation & 32n) !== 0n;
  const top = 1n << (unsignedResult ? bits : bits - 1n);
  const range = `[${unsignedResult ? 0n : -top}, ${top - 1n}]`;
  if (op === 6 && b !== 0n) return `overflow em ${cString(b)}() (valor ${exact} fora de ${range})`;
  return `overflow em operação inteira (valor ${exact} fora de ${range})`;
};
// The value of an uncaught throw as the native runtime names it: its type word is a scalar
// code (the kind above nine zero bits) with the value, a vtable named in the program's
// table `names` (an i64 count, then {vtable, name} pointer pairs), or the address of the
// type's text.
const thrownValue = (payload, type, names) => {
  if (type === 0n) return payload === 0n ? "null" : "";
  if (type > 0n && type < 65536n && (type & 511n) === 0n) {
    const view = new DataView(new ArrayBuffer(8));
    switch (Number(type >> 9n)) {
      case 1: return `int ${payload}`;
      case 2: return `uint ${BigInt.asUintN(64, payload)}`;
      case 3: {
        view.setBigInt64(0, payload);
        const d = view.getFloat64(0);
        let text = formatGP(d, 17);
        for (let p = 1; p <= 17; p++) {
          text = formatGP(d, p);
          if (Number(text) === d) break;
        }
        return `double ${text}`;
      }
      case 4: return `bool ${payload !== 0n}`;
      case 5: return `char '${String.fromCharCode(Number(payload & 0xffn))}'`;
      case 6: {
        if (payload === 0n) return "string null";
        const text = cString(payload);
        return text.length > 200 ? `string "${text.slice(0, 200)}..."` : `string "${text}"`;
      }
      case 7: return `ptr 0x${BigInt.asUintN(64, payload).toString(16)}`;
      default: return "";
    }
  }
  const table = new DataView(memory.buffer, Number(names));
  const count = Number(table.getBigInt64(0, true));
  for (let i = 0; i < count; i++) {
    if (BigInt(table.getUint32(8 + 8 * i, true)) === type) return cString(table.getUint32(12 + 8 * i, true));
  }
  return cString(type).slice(0, 200);
};
const allocate = (size) => {
  const bytes = (Number(size) + 15) & ~15;
  if (heapTop + bytes > memory.buffer.byteLength) memory.grow(Math.ceil(bytes / 65536) + 1);
  const address = heapTop;
  new Uint8Array(memory.buffer, address, bytes).fill(0);
  heapTop += bytes;
  return BigInt(address);
};
const host = {
  kvor_print_int: (v) => out.push(String(v)),
  kvor_print_uint: (v) => out.push(String(BigInt.asUintN(64, v))),
  kvor_print_float: (v) => out.push(formatG(v)),
  kvor_print_bool: (v) => out.push(v ? "true" : "false"),
  kvor_print_char: (v) => out.push(String.fromCodePoint(v)),
  kvor_print_string: (p) => out.push(cString(p)),
  kvor_panic: (p) => panic(p === 0n ? "(sem mensagem)" : cString(p)),
  // An unwrap of the other variant: the panic names the statement's line.
  kvor_unwrap_fail: (p, line) => panic(`${cString(p)}${line > 0n ? ` (linha ${line})` : ""}`),
  // A null operand: the run-time error names the operation and the statement's line.
  kvor_null_fail: (p, line) => fail(`${cString(p)}${line > 0n ? ` (linha ${line})` : ""}`),
  // A match whose arms all failed (the checks leave it to a value no arm names): the
  // native runtime's line, with the statement's line.
  kvor_match_fail: (line) => fail(atLine("match não correspondeu a nenhum braço", line)),
  kvor_throw_uncaught: (payload, type, names) => {
    const value = thrownValue(payload, type, names);
    panic(`throw sem 'catch' ativo${value ? ": " + value : ""}`);
  },
  // Integer arithmetic's checks: the native runtime's lines, the same exact values.
  kvor_divide_by_zero: (line) => fail(atLine("divisão por zero", line)),
  kvor_overflow_fail: (value, low, high, line) =>
    fail(atLine(`overflow em operação inteira (valor ${value} fora de [${low}, ${high}])`, line)),
  kvor_int_overflow: (a, b, operation, line) => fail(atLine(intOverflowText(a, b, operation), line)),
  kvor_float_cast_overflow: (valueBits, low, high, line) => {
    const view = new DataView(new ArrayBuffer(8));
    view.setBigInt64(0, valueBits);
    const value = view.getFloat64(0);
    const shown = Number.isNaN(value) ? "NaN" : !Number.isFinite(value) ? (value < 0 ? "-inf" : "+inf") : formatGP(value, 17);
    const range = low === 0n ? `[0, ${BigInt.asUintN(64, high)}]` : `[${low}, ${high}]`;
    fail(atLine(`overflow em operação inteira (valor ${shown} fora de ${range})`, line));
  },
  // The 128-bit product LLVM's overflow tests ask for: the result at `result`, low word first.
  __multi3: (result, aLow, aHigh, bLow, bHigh) => {
    const wide = (low, high) => (BigInt.asUintN(64, high) << 64n) | BigInt.asUintN(64, low);
    const product = BigInt.asUintN(128, wide(aLow, aHigh) * wide(bLow, bHigh));
    const view = new DataView(memory.buffer, Number(result), 16);
    view.setBigUint64(0, BigInt.asUintN(64, product), true);
    view.setBigUint64(8, product >> 64n, true);
  },
  // A downcast: the object when it is null or of a class the target holds, else the end
  // of the program naming both classes (see kvor_class_cast_check in the runtime).
  kvor_class_cast_check: (object, table, line) => {
    if (object === 0n) return object;
    const words = (address) => new DataView(memory.buffer, Number(address));
    const vtable = words(object).getUint32(0, true);
    const cast = words(table);
    for (let at = 8; cast.getUint32(at, true) !== 0; at += 4) {
      if (cast.getUint32(at, true) === vtable) return object;
    }
    let found = "?";
    const names = words(cast.getUint32(4, true));
    for (let at = 0; names.getUint32(at, true) !== 0; at += 8) {
      if (names.getUint32(at, true) === vtable) {
        found = cString(names.getUint32(at + 4, true));
        break;
      }
    }
    fail(`cast inválido na linha ${line}: o objeto é da classe '${found}', não '${cString(cast.getUint32(0, true))}'`);
  },
  // A false assert: its own message, if any, and the line.
  kvor_assert: (cond, message, line) => {
    if (cond === 0n) fail(atLine(`assert falhou${message === 0n ? "" : `: ${cString(message)}`}`, line));
  },
  // The built-in functions whose results the module cannot compute itself; each gives
  // exactly the native result (the transcendental ones are not given: a host's libm may
  // round them otherwise).
  kvor_abs_i64: (a) => (a < 0n ? BigInt.asIntN(64, -a) : a),
  kvor_abs_u64: (a) => a,
  kvor_abs_f64: (x) => (x < 0 ? -x : x),
  kvor_min_i64: (a, b) => (a < b ? a : b),
  kvor_max_i64: (a, b) => (a > b ? a : b),
  kvor_min_u64: (a, b) => (BigInt.asUintN(64, a) < BigInt.asUintN(64, b) ? a : b),
  kvor_max_u64: (a, b) => (BigInt.asUintN(64, a) > BigInt.asUintN(64, b) ? a : b),
  kvor_floor: Math.floor,
  kvor_ceil: Math.ceil,
  kvor_trunc: Math.trunc,
  // C's round: halves away from zero.
  kvor_round: (x) => (x < 0 ? -Math.round(-x) : Math.round(x)),
  kvor_sqrt: Math.sqrt,
  // C's fmin and fmax: a NaN operand gives the other one; of two equal operands (0 and
  // -0) the second.
  fmin: (a, b) => (a < b || Number.isNaN(b) ? a : b),
  fmax: (a, b) => (a > b || Number.isNaN(b) ? a : b),
  // JavaScript's % on numbers is C's fmod, exactly.
  kvor_fmod: (a, b) => a % b,
  fmod: (a, b) => a % b,
  kvor_bounds_check: (index, length) => {
    if (index < 0n || index >= length) panic(`index ${index} out of bounds (${length})`);
  },
  // An index outside a fixed array, found by the module's own test: named with its line.
  kvor_bounds_fail: (index, length, line) =>
    fail(`índice ${index} fora dos limites do array (tamanho ${length})${line > 0n ? ` (linha ${line})` : ""}`),
  // The length in bytes of a string; 0 for null.
  kvor_str_len: (p) => (p === 0n ? 0n : BigInt(new Uint8Array(memory.buffer, Number(p)).indexOf(0))),
  malloc: allocate,
  calloc: (count, size) => allocate(BigInt(count) * BigInt(size)),
  kvor_shared_alloc: allocate,
  kvor_words_alloc: allocate,
  // Objects of a described class: the descriptor only tells a collector where references are.
  kvor_shared_alloc_typed: (size) => allocate(size),
  // A struct value copied into a block of its own.
  kvor_struct_copy: (source, size) => {
    const copy = allocate(size > 0n ? size : 8n);
    const bytes = Number(size);
    if (source !== 0n && bytes > 0) {
      new Uint8Array(memory.buffer).copyWithin(Number(copy), Number(source), Number(source) + bytes);
    }
    return copy;
  },
  // The same with the class of the value named (this host keeps no classes).
  kvor_struct_copy_typed: (source, size) => host.kvor_struct_copy(source, size),
  kvor_set_class_desc: () => BigInt(++classDescriptors),
  // The bump allocator never reuses memory: a block given back stays where it is.
  kvor_shared_free: () => {},
  // No collector runs in this host: the generational bookkeeping has nothing to do.
  kvor_write_barrier: () => {},
  kvor_write_barrier_slow: () => {},
  kvor_gc_trace_stacks: () => {},
  // A global that holds references is a root for a collector; none runs here.
  kvor_gc_add_root: () => {},
  kvor_gc_add_roots_batch: () => {},
};
const env = new Proxy(host, {
  get: (target, name) =>
    target[name] ??
    (() => {
      throw new Error(`import '${String(name)}' is not provided by this host`);
    }),
});
const instance = new WebAssembly.Instance(wasmModule, { env });
memory = instance.exports.memory;
heapTop = memory.buffer.byteLength;
memory.grow(16);
let status = 0;
try {
  instance.exports.main();
} catch (error) {
  if (!(error instanceof Panic)) throw error;
  status = 1;
}
process.stdout.write(out.join(""));
process.stderr.write(panicLine);
process.exit(status);
