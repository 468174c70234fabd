// The Node client's pipelined rate of small reads: COUNT reads of one 1 KiB file in flight at once
// through Promise.all, best of REPEATS; prints "reads/s N".
import * as rooted from '../../clients/node/index.js';

const [program, root, count, repeats] = process.argv.slice(2);
let best = 0;
const service = await rooted.Service.start([root], { program });
for (let r = 0; r < Number(repeats); r++) {
  const started = process.hrtime.bigint();
  const all = await Promise.all(Array.from({ length: Number(count) }, () => service.read('small.txt', 1024)));
  for (const d of all) if (d.data.length !== 1024) throw new Error('short read');
  best = Math.max(best, Number(count) / (Number(process.hrtime.bigint() - started) / 1e9));
}
await service.close();
console.log(`reads/s ${best.toFixed(0)}`);
