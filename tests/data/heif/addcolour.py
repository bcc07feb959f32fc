#!/usr/bin/env python3
"""Gives a single-image HEIF file (as heif-enc writes it) colour information of its own, a colr box of
kind nclx, associated with its one coded item.
  addcolour.py IN OUT PRIMARIES TRANSFER MATRIX FULLRANGE
"""
import struct,sys

src,dst,p,t,m,f=sys.argv[1],sys.argv[2],*map(int,sys.argv[3:7])
d=bytearray(open(src,'rb').read())
def box(kind, body): return struct.pack('>I4s', 8+len(body), kind)+body
colr=box(b'colr', b'nclx'+struct.pack('>HHHB',p,t,m,0x80 if f else 0))
# heif-enc layout: ftyp, meta{hdlr,pitm,iloc,iinf,iprp{ipco,ipma}}, mdat
def find(d,start,end,kind):
    at=start
    while at<end:
        n,k=struct.unpack('>I4s',d[at:at+8])
        if k==kind: return at,n
        at+=n
ftyp=find(d,0,len(d),b'ftyp'); meta=find(d,0,len(d),b'meta')
iprp=find(d,meta[0]+12,meta[0]+meta[1],b'iprp'); ipco=find(d,iprp[0]+8,iprp[0]+iprp[1],b'ipco'); ipma=find(d,iprp[0]+8,iprp[0]+iprp[1],b'ipma')
iloc=find(d,meta[0]+12,meta[0]+meta[1],b'iloc')
nprops=0; at=ipco[0]+8
while at<ipco[0]+ipco[1]:
    n,=struct.unpack('>I',d[at:at+4]); nprops+=1; at+=n
# ipma: version 0 flags 0, one entry item 1: count byte then indices
body=bytearray(d[ipma[0]+12:ipma[0]+ipma[1]])
assert struct.unpack('>I',body[:4])[0]==1
item,count=struct.unpack('>HB',body[4:7])
newipma=struct.pack('>I',1)+struct.pack('>HB',item,count+1)+bytes(body[7:7+count])+bytes([nprops+1])
newipma=struct.pack('>I4sI',12+len(newipma),b'ipma',0)+newipma
grow=len(colr)+len(newipma)-ipma[1]
out=bytearray()
out+=d[:ipco[0]]
out+=struct.pack('>I',ipco[1]+len(colr))+d[ipco[0]+4:ipco[0]+ipco[1]]+colr
out+=newipma
out+=d[ipma[0]+ipma[1]:]
# fix sizes of iprp and meta
def setsize(buf,at,n): buf[at:at+4]=struct.pack('>I',n)
setsize(out,iprp[0],iprp[1]+grow); setsize(out,meta[0],meta[1]+grow)
# iloc v0, sizes 0x44 0x40 -> offset 4 length 4 base 4? parse
il=iloc[0]; v=out[il+8]; sizes=out[il+12]<<8|out[il+13]
os_,ls,bs=sizes>>12,(sizes>>8)&15,(sizes>>4)&15
cnt=struct.unpack('>H',out[il+14:il+16])[0]; at=il+16
for _ in range(cnt):
    at+=2; at+=2  # item, dref
    if bs: base=int.from_bytes(out[at:at+bs],'big'); out[at:at+bs]=(base+grow).to_bytes(bs,'big') if base else out[at:at+bs]; at+=bs
    ne=struct.unpack('>H',out[at:at+2])[0]; at+=2
    for _ in range(ne):
        off=int.from_bytes(out[at:at+os_],'big')
        if not bs or True: out[at:at+os_]=(off+grow if off else 0).to_bytes(os_,'big')
        at+=os_+ls
open(dst,'wb').write(out)
