{
   "device" : {
      "default_mm" : 63.5,
      "model" : "Orvane 2"
   },
   "lens" : {
      "default_mm" : 12.0
   }
}
