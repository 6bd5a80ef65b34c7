// A small host: loads a capture file with System.Drawing, reads the number nearest a point and
// prints the answer. A desktop program would take its capture from the screen instead, e.g.
// with Graphics.CopyFromScreen into a Bitmap of Format32bppArgb, and read it the same way.
// Usage: Host.exe CAPTURE X Y
using System;
using System.Drawing;
using System.Drawing.Imaging;
using System.Runtime.InteropServices;
using Quorvel;

static class Host
{
    static int Main(string[] args)
    {
        if (args.Length != 3)
        {
            Console.Error.WriteLine("usage: Host.exe CAPTURE X Y");
            return 2;
        }
        int x = int.Parse(args[1]), y = int.Parse(args[2]);
        using (var bitmap = new Bitmap(args[0]))
        {
            // Format32bppArgb is blue, green, red, alpha in memory: the library's layout.
            BitmapData bits = bitmap.LockBits(new Rectangle(0, 0, bitmap.Width, bitmap.Height),
                                              ImageLockMode.ReadOnly, PixelFormat.Format32bppArgb);
            var bgra = new byte[bits.Stride * bitmap.Height];
            Marshal.Copy(bits.Scan0, bgra, 0, bgra.Length);
            bitmap.UnlockBits(bits);

            // The short form: the digits, or null.
            Console.WriteLine("digits: {0}", QuorvelOcr.Read(bgra, bitmap.Width, bitmap.Height, x, y)
                                             ?? "(none)");
            // The full form: status, reason and box, with the rows as the bitmap lays them out.
            QuorvelOcrResult result = QuorvelOcr.Read(new[] { bgra }, bitmap.Width, bitmap.Height,
                bits.Stride, 0, 0, 0, bitmap.Width, bitmap.Height, x, y);
            Console.WriteLine(result);
            return 0;
        }
    }
}
