// Node twin of entities.kvor.
function spawnEntity(id) {
  const e = { id, hp: 20 + (id % 40), comps: [], notes: [] };
  for (let k = 0; k < 4; k++) e.comps.push((id % 7) + k);
  return e;
}
const n = 50000;
const world = [];
for (let i = 0; i < n; i++) world.push(spawnEntity(i));
let next = n, replaced = 0, noted = 0;
for (let f = 0; f < 100; f++) {
  for (let i = 0; i < n; i++) {
    const e = world[i];
    e.hp = e.hp - 1 - ((e.id + f) % 3);
    e.comps[f % 4] = (e.comps[f % 4] + e.hp) % 1000;
    if ((e.id + f) % 16 === 0) {
      e.notes.push("f" + (f % 10));
      noted++;
      if (e.notes.length > 4) e.notes = [e.notes[e.notes.length - 1]];
    }
    if (e.hp <= 0) {
      world[i] = spawnEntity(next++);
      replaced++;
    }
  }
}
let sum = 0;
for (const e of world) {
  sum = (sum + e.hp + e.comps[0] + e.comps[3] + e.notes.length) % 1000003;
  if (e.notes.length > 0) sum = (sum + e.notes[0].length) % 1000003;
}
console.log(replaced + " " + noted + " " + sum);
