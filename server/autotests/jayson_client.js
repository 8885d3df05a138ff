// A generic JSON-RPC 2.0 client (jayson, over TCP, one connection per call) against
// appserver: both methods, a notification and a batch. Prints what came back, one line.
'use strict';
const jayson = require('jayson');

const client = jayson.client.tcp({host: '127.0.0.1', port: Number(process.argv[2])});
const object = 'QRV31500.rdmGerReqProd.';
const march = ['2026-03-01T00:00:00', '2026-03-31T00:00:00'];

function send(request) {
    return new Promise((resolve, reject) => client.request(request, (err, response) => (err ? reject(err) : resolve(response))));
}
function call(method, params, id) {
    return send(client.request(object + method, params, id, false));
}
const rows = (response) => response.result.packet.rows.length;

(async () => {
    const out = {};
    out.offered = rows(await call('GetPesqProgServ', ['0001', 'T', '', '01/03/2026', '31/03/2026'], 1));
    // Not run: branch 0002's requisition is still there to be made below.
    out.notification = (await call('GeraRequiProd', ['0002', 'T', '', 'T', '', ...march], null)) === undefined;
    out.made = rows(await call('GeraRequiProd', ['0002', 'T', '', 'T', '', ...march], 2));
    const batch = await send([
        client.request(object + 'Handshake', [], 3, false),
        client.request(object + 'Handshake', [], null, false),
        client.request(object + 'GeraRequiProd', ['0002', 'T', '', 'T', '', ...march], 4, false),
    ]);
    out.batch = batch.map((r) => [r.id, r.result ? 'ok' : r.error.message]);
    console.log(JSON.stringify(out));
})().catch((err) => {
    console.log('failed: ' + err);
    process.exit(1);
});
