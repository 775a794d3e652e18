# An issuer of the token method (PST version 1, VOPRF) for the tests, written
# apart from the client it checks: pure big-integer arithmetic on P-384,
# cross-checked with python3-cryptography's point decoding and ECDH.
#
# One request as JSON on standard input, the answer as "name=value" lines
# (repeated names for lists). Operations:
#   keygen  {key_id}                       -> secret, key (base64)
#   hash    {messages: [hex]}              -> point (hex), scalar (hex) each
#   issue   {secret, key_id, request, [count], [tamper]} -> response (base64)
#   issue   {secret, key_id, batch: [{request, [count], [tamper]}]}
#                                          -> response (base64) each
#   verify  {secret, tokens: [base64]}     -> valid (0/1) each
#   redeem  {secret, request}              -> valid, key_id, time, data (hex),
#                                             record
import base64
import hashlib
import json
import secrets
import sys

from cryptography.hazmat.primitives.asymmetric import ec

P = 2**384 - 2**128 - 2**96 + 2**32 - 1
N = int('ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf'
        '581a0db248b0a77aecec196accc52973', 16)
A = P - 3
B = int('b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875a'
        'c656398d8a2ed19d2a85c8edd3ec2aef', 16)
Z = P - 12
CURVE = ec.SECP384R1()
HASH_TO_GROUP = b'PrivateStateToken VOPRF V1 HashToGroup'
HASH_TO_SCALAR = b'PrivateStateToken VOPRF V1 HashToScalar'


def generator():
    numbers = ec.derive_private_key(1, CURVE).public_key().public_numbers()
    return (numbers.x, numbers.y)


G = generator()
assert (G[1] ** 2 - G[0] ** 3 - A * G[0] - B) % P == 0, 'b is not the curve\'s'


def add(p1, p2):
    if p1 is None:
        return p2
    if p2 is None:
        return p1
    (x1, y1), (x2, y2) = p1, p2
    if x1 == x2:
        if (y1 + y2) % P == 0:
            return None
        slope = (3 * x1 * x1 + A) * pow(2 * y1, -1, P) % P
    else:
        slope = (y2 - y1) * pow(x2 - x1, -1, P) % P
    x3 = (slope * slope - x1 - x2) % P
    return (x3, (slope * (x1 - x3) - y1) % P)


def jacobian_double(x, y, z):
    if y == 0 or z == 0:
        return (1, 1, 0)
    yy = y * y % P
    s = 4 * x * yy % P
    zz = z * z % P
    m = 3 * (x - zz) * (x + zz) % P  # a = -3
    x3 = (m * m - 2 * s) % P
    return (x3, (m * (s - x3) - 8 * yy * yy) % P, 2 * y * z % P)


def jacobian_add_affine(x1, y1, z1, x2, y2):
    if z1 == 0:
        return (x2, y2, 1)
    zz = z1 * z1 % P
    u2 = x2 * zz % P
    s2 = y2 * zz * z1 % P
    h = (u2 - x1) % P
    r = (s2 - y1) % P
    if h == 0:
        return jacobian_double(x1, y1, z1) if r == 0 else (1, 1, 0)
    hh = h * h % P
    hhh = h * hh % P
    v = x1 * hh % P
    x3 = (r * r - hhh - 2 * v) % P
    return (x3, (r * (v - x3) - y1 * hhh) % P, z1 * h % P)


def mul(k, point):
    """k * point by double-and-add in Jacobian coordinates."""
    x, y, z = 1, 1, 0
    for bit in bin(k % N)[2:]:
        x, y, z = jacobian_double(x, y, z)
        if bit == '1':
            x, y, z = jacobian_add_affine(x, y, z, point[0], point[1])
    if z == 0:
        return None
    inverse = pow(z, -1, P)
    return (x * inverse * inverse % P, y * inverse * inverse * inverse % P)


def checked_mul(k, point):
    """k * point, its x checked against the library's ECDH."""
    result = mul(k, point)
    peer = ec.EllipticCurvePublicNumbers(point[0], point[1], CURVE).public_key()
    shared = ec.derive_private_key(k, CURVE).exchange(ec.ECDH(), peer)
    assert int.from_bytes(shared, 'big') == result[0], 'scalar multiplication'
    return result


assert mul(N - 1, G) == (G[0], P - G[1]), 'n is not the order'


def encode(point):
    return b'\x04' + point[0].to_bytes(48, 'big') + point[1].to_bytes(48, 'big')


def decode(data):
    key = ec.EllipticCurvePublicKey.from_encoded_point(CURVE, bytes(data))
    numbers = key.public_numbers()
    return (numbers.x, numbers.y)


def expand(message, dst, length):
    ell = -(-length // 48)
    dst_prime = dst + bytes([len(dst)])
    b0 = hashlib.sha384(bytes(128) + message + length.to_bytes(2, 'big') +
                        b'\x00' + dst_prime).digest()
    blocks = [hashlib.sha384(b0 + b'\x01' + dst_prime).digest()]
    for i in range(2, ell + 1):
        mixed = bytes(a ^ b for a, b in zip(b0, blocks[-1]))
        blocks.append(hashlib.sha384(mixed + bytes([i]) + dst_prime).digest())
    return b''.join(blocks)[:length]


def is_square(v):
    return pow(v, (P - 1) // 2, P) in (0, 1)


def sqrt(v):
    root = pow(v, (P + 1) // 4, P)
    assert root * root % P == v
    return root


def map_to_curve(u):
    denominator = (Z * Z * pow(u, 4, P) + Z * u * u) % P
    if denominator == 0:
        x1 = B * pow(Z * A, -1, P) % P
    else:
        x1 = (-B) * pow(A, -1, P) * (1 + pow(denominator, -1, P)) % P
    gx1 = (x1 ** 3 + A * x1 + B) % P
    x2 = Z * u * u * x1 % P
    gx2 = (x2 ** 3 + A * x2 + B) % P
    x, y = (x1, sqrt(gx1)) if is_square(gx1) else (x2, sqrt(gx2))
    if u % 2 != y % 2:
        y = (P - y) % P
    return (x, y)


def hash_to_group(message):
    uniform = expand(message, HASH_TO_GROUP, 144)
    u0 = int.from_bytes(uniform[:72], 'big') % P
    u1 = int.from_bytes(uniform[72:], 'big') % P
    point = add(map_to_curve(u0), map_to_curve(u1))
    decode(encode(point))  # on the curve, as the library sees it
    return point


def hash_to_scalar(message):
    return int.from_bytes(expand(message, HASH_TO_SCALAR, 72), 'big') % N


def composites(key, blinded, signed):
    transcript = b'Seed' + encode(key) + len(blinded).to_bytes(2, 'big')
    transcript += b''.join(encode(p) for p in blinded)
    transcript += b''.join(encode(w) for w in signed)
    seed = hashlib.sha384(transcript).digest()
    m = z = None
    for i, (p, w) in enumerate(zip(blinded, signed)):
        e = hash_to_scalar(b'Composite' + seed + i.to_bytes(2, 'big'))
        m = add(m, mul(e, p))
        z = add(z, mul(e, w))
    return m, z


def prove(k, blinded, signed):
    key = mul(k, G)
    m, z = composites(key, blinded, signed)
    r = secrets.randbelow(N - 1) + 1
    a, b = mul(r, G), mul(r, m)
    c = hash_to_scalar(b'Challenge' + encode(key) + encode(m) + encode(z) +
                       encode(a) + encode(b))
    s = (r - c * k) % N
    return c.to_bytes(48, 'big') + s.to_bytes(48, 'big')


def read_request(data):
    count = int.from_bytes(data[:2], 'big')
    if len(data) != 2 + 97 * count:
        raise ValueError('request length')
    return [decode(data[2 + 97 * i:2 + 97 * (i + 1)]) for i in range(count)]


def issue(query):
    for one in query.get('batch', [query]):
        issue_one(int(query['secret'], 16), query['key_id'], one)


def issue_one(k, key_id, query):
    blinded = read_request(base64.b64decode(query['request'], validate=True))
    blinded = blinded[:query.get('count', len(blinded))]
    tamper = query.get('tamper', '')
    signer = secrets.randbelow(N - 1) + 1 if tamper == 'other_key' else k
    signed = [checked_mul(signer, p) for p in blinded]
    proof = prove(signer, blinded, signed)
    points = [encode(w) for w in signed]
    count = len(points)
    if tamper == 'proof':
        proof = proof[:-1] + bytes([proof[-1] ^ 1])
    elif tamper == 'swap':
        points[0], points[1] = points[1], points[0]
    elif tamper == 'unknown_key':
        key_id += 1
    elif tamper == 'extra':
        points.append(points[0])
        count += 1
    elif tamper == 'off_curve':
        points[0] = points[0][:-1] + bytes([points[0][-1] ^ 1])
    elif tamper == 'not_blinded':
        # Signs the issuer's own points, with a sound proof over them.
        own = [mul(secrets.randbelow(N - 1) + 1, G) for _ in blinded]
        own_signed = [mul(signer, p) for p in own]
        proof = prove(signer, own, own_signed)
        points = [encode(w) for w in own_signed]
    response = (count.to_bytes(2, 'big') + key_id.to_bytes(4, 'big') +
                b''.join(points) + proof)
    if tamper == 'trailing':
        response += b'\x00'
    elif tamper == 'truncated':
        response = response[:-1]
    print('response=' + base64.b64encode(response).decode())


def token_valid(k, token):
    nonce, n = token[4:68], decode(token[68:165])
    return len(token) == 165 and checked_mul(k, hash_to_group(nonce)) == n


def main():
    query = json.load(sys.stdin)
    op = query['op']
    if op == 'keygen':
        k = secrets.randbelow(N - 1) + 1
        key = query['key_id'].to_bytes(4, 'big') + encode(mul(k, G))
        print('secret=%x' % k)
        print('key=' + base64.b64encode(key).decode())
    elif op == 'hash':
        for message in query['messages']:
            data = bytes.fromhex(message)
            print('point=' + encode(hash_to_group(data)).hex())
            print('scalar=%096x' % hash_to_scalar(data))
    elif op == 'issue':
        issue(query)
    elif op == 'verify':
        k = int(query['secret'], 16)
        for token in query['tokens']:
            print('valid=%d' % token_valid(k, base64.b64decode(token)))
    elif op == 'redeem':
        k = int(query['secret'], 16)
        request = base64.b64decode(query['request'], validate=True)
        token = request[:165]
        length = int.from_bytes(request[165:167], 'big')
        data = request[167:167 + length]
        if len(request) != 167 + length + 8:
            raise ValueError('redemption length')
        print('valid=%d' % token_valid(k, token))
        print('key_id=%d' % int.from_bytes(token[:4], 'big'))
        print('time=%d' % int.from_bytes(request[-8:], 'big'))
        print('data=' + data.hex())
        record = hashlib.sha256(k.to_bytes(48, 'big') + request).digest()
        print('record=' + base64.b64encode(record).decode())
    else:
        raise ValueError('unknown operation ' + op)


main()
