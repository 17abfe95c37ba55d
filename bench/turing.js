// Twin of turing.kvor for node: the same busy beaver, its rules parsed into objects, on
// an array of cells grown at either end (to the left by a new array of twice the length).
const times = process.argv.length > 2 ? parseInt(process.argv[2], 10) : 1;
const limit = 10000000 * times;
const names = "ABCDEH";
const rules = "A0:1RB A1:1LC B0:1RC B1:1RB C0:1RD C1:0LE D0:1LA D1:1LD E0:1RH E1:0LA".split(" ").map((part) => ({
    write: parseInt(part[3], 10),
    move: part[4] === "L" ? -1 : 1,
    next: names.indexOf(part[5]),
}));
const halt = names.indexOf("H");
let tape = new Array(16).fill(0);
let origin = 8, head = origin, state = 0, steps = 0, leftmost = 0, rightmost = 0;
const used = rules.map(() => 0);
while (steps < limit && state !== halt) {
    const at = state * 2 + tape[head];
    const r = rules[at];
    used[at]++;
    tape[head] = r.write;
    head += r.move;
    state = r.next;
    steps++;
    if (head < 0) {
        const wider = new Array(tape.length).fill(0).concat(tape);
        head += tape.length;
        origin += tape.length;
        tape = wider;
    } else if (head === tape.length) {
        tape.push(0);
    }
    if (head - origin < leftmost) leftmost = head - origin;
    if (head - origin > rightmost) rightmost = head - origin;
}
const ones = tape.reduce((a, b) => a + b, 0);
console.log(steps + " steps, state " + names[state] + ", " + ones + " ones, cells " + leftmost + " to " + rightmost +
    ", head at " + (head - origin));
console.log("rules:" + used.map((u, i) => " " + names[Math.floor(i / 2)] + (i % 2) + "=" + u).join(""));
