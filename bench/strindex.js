// The strindex program for node, when it is installed.
const n = process.argv.length > 2 ? parseInt(process.argv[2], 10) : 2000000;
let c = "";
for (let j = 0; j < 1000; j++) c += "abcdefghijklmnopqrstuvwxyz"[j % 26];
const text = c.repeat(Math.floor(n / 1000));
let total = 0, at = 0;
for (let k = 0; k < 1000000; k++) {
    at = (at + 7919) % n;
    total += text.length % 7 + text.charCodeAt(at) + text.charAt(at).length + text.substr(at, 1).length;
}
console.log(String(total));
